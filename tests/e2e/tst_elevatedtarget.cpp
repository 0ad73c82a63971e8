#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "ownedentries.h"
#include "programrun.h"
#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

// The wizard an ordinary user runs (the console does not raise rights): every page
// with Next into the target TestTarget; a target the page refuses, a question and a
// failure are printed and answered.
const QByteArray installScript = WizardWalk::judgedInstall(R"(installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
    installer.setMessageBoxAutomaticAnswer("installationError", QMessageBox.Ok);)");

// With --verbose, so that the refusal is printed, the page that installs stays; the
// user closes the window there once the run has ended.
const QByteArray verboseScript = installScript + WizardWalk::closedOnPerformPage();

QStringList contents(const QString &directory)
{
    QStringList found;
    QDirIterator it(directory, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(directory).relativeFilePath(it.next()));
    found.sort();
    return found;
}

uint ownerOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path), &status) == 0 ? uint(status.st_uid) : uint(-1);
}

const QStringList consoleInstall { "--accept-licenses", "--confirm-command", "--auto-answer",
    "OverwriteTargetDirectory=Yes", "install" };

} // namespace

// A run with administrator rights, root's own or an ordinary user's through the
// helper (started with "sudo -n"), makes and uses its target only below folders it
// checked, refuses a target that holds what another user ("nobody") could change,
// trusts the user who started it through sudo for what it reads but not for where
// it installs, judges the file --cleanup-update removes and keeps its run lock where
// no other user can plant one. Nothing lands in a root-only folder another user
// pointed at.
class tst_ElevatedTarget : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    std::unique_ptr<ThrowawayUser> m_user;
    SudoRule m_rule;
    int m_row = 0;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // A folder for one row, open to all (sticky), with a root-only folder inside.
    QString rowFolder()
    {
        const QString base = path(QStringLiteral("row%1").arg(++m_row));
        if (!makeUserFolders(base, m_user->uid) || !QDir().mkpath(base + "/rootonly")
            || ::chmod(QFile::encodeName(base), 01777) != 0
            || ::chmod(QFile::encodeName(base + "/rootonly"), 0700) != 0) {
            return QString();
        }
        return base;
    }

    // Root's run with its home, cache and temporary files in folder.
    static Run runAsRoot(const QString &folder, const QString &program, const QStringList &arguments)
    {
        if (!makeFoldersWithin(folder))
            return Run { -1, QStringLiteral("cannot make the run's folders") };
        return runProgram(program, arguments, environmentWithin(folder));
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
        if (!SudoRule::available() || QStandardPaths::findExecutable("setpriv").isEmpty()
            || QStandardPaths::findExecutable("useradd").isEmpty() || !QFileInfo("/usr/bin/python3").isExecutable()) {
            QSKIP("sudo, setpriv, useradd and /usr/bin/python3 are needed");
        }
        QVERIFY(OwnedEntries::makeSharedBase(m_dir));
        m_user = std::make_unique<ThrowawayUser>();
        QVERIFY2(m_user->create(), "cannot create a user for the test");

        const QString packages = path("packages");
        OnlineRepository::makePackage(packages, "tiny", "1.0.0", "<Default>true</Default>");
        QVERIFY(writeFile(packages + "/tiny/data/hello.txt", "hello\n"));
        QVERIFY(ArchiveTest::run(buildProgram("packforge"), { "-c",
            QStringLiteral(ORVO_SOURCE_DIR "/sample/config/config.xml"), "-p", packages,
            "--offline-only", path("Tiny") }, m_dir.path()));
        m_installer = path("Tiny.app/Contents/MacOS/Tiny");
        QVERIFY(writeFile(path("swapper.py"), WizardWalk::swapperLoop()));
        QVERIFY(writeFile(path("verbose.qs"), verboseScript));
        QVERIFY(QFile::setPermissions(path("verbose.qs"), QFileDevice::Permissions(0x4444)));
        QVERIFY(writeFile(path("remove.qs"), WizardWalk::removeAll()));
        QVERIFY(QFile::setPermissions(path("remove.qs"), QFileDevice::Permissions(0x4444)));
        QVERIFY2(m_rule.allow(m_user->name(), m_installer), "cannot install a sudo rule for the installer");
    }

    void cleanupTestCase()
    {
        m_rule.drop();
        m_user.reset();
    }

    // The user's own mkdir fails on what the other user put at the target, and the
    // helper makes the folder: below checked folders, or not at all.
    void swappedThroughHelper_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("tries");
        QTest::newRow("target swapped for a link") << "link" << 100;
        QTest::newRow("target a folder of the other user's, moved away") << "moved" << 100;
    }

    void swappedThroughHelper()
    {
        QFETCH(QString, mode);
        QFETCH(int, tries);
        const QString base = rowFolder();
        QVERIFY(!base.isEmpty());
        const QString rootOnly = base + "/rootonly";
        const QString target = base + "/app";

        QProcess swapping;
        swapping.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
            path("swapper.py"), base, "app", mode, rootOnly });
        QVERIFY(swapping.waitForStarted());
        const auto stop = qScopeGuard([&swapping] {
            swapping.kill();
            swapping.waitForFinished();
        });

        int throughHelper = 0;
        for (int i = 0; i < tries; ++i) {
            // A folder an earlier try made stays, and the other user cannot remove it.
            const uint owner = ownerOf(target);
            if ((owner == 0 || owner == m_user->uid) && QFileInfo(target).isDir() && !QFileInfo(target).isSymLink())
                QVERIFY(QDir(target).removeRecursively());
            const UserRun run = runAsUser(*m_user, base, m_installer, { "--verbose", "--script",
                path("verbose.qs"), "TestTarget=" + target });
            QVERIFY2(run.exitCode >= 0, qPrintable(run.output));
            QVERIFY2(contents(rootOnly).isEmpty(), qPrintable(contents(rootOnly).join(' ') + '\n' + run.output));
            for (const QString &name : QDir(base).entryList({ "moved-*" }, QDir::AllEntries | QDir::Hidden))
                QVERIFY2(contents(base + '/' + name).isEmpty(), qPrintable(name + '\n' + run.output));
            // The window closed on the page that installs: what is on disk tells.
            if (run.output.contains("Installation finished!")) {
                QVERIFY2(!QFileInfo(target).isSymLink() && QFileInfo::exists(target + "/hello.txt")
                        && QFileInfo::exists(target + "/components.xml"), qPrintable(run.output));
                if (ownerOf(target) == 0)
                    ++throughHelper;
            } else {
                QVERIFY2(run.output.contains("A run with administrator rights does not install into")
                        || run.output.contains("existing file or symlink")
                        || run.output.contains("Target refused")
                        // The page refused it as the link came and went, before the script looked.
                        || run.output.contains("cannot be left"), qPrintable(run.output));
            }
        }
        QVERIFY2(swapping.state() == QProcess::Running, swapping.readAll().constData());
        qInfo("%d of %d runs installed through the helper", throughHelper, tries);
    }

    // Deterministic: the other user's entry is there before the run starts; the helper
    // is asked for the folder only when the user's own mkdir cannot make it.
    void refusedTargets_data()
    {
        QTest::addColumn<QString>("entries"); // see OwnedEntries::make()
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<QString>("refusal"); // %1: the row's folder

        const QString changeable = "The folder %1/%2, owned by nobody, can be changed by other users.";
        QTest::newRow("helper: the other user's folder with a link inside")
            << "atk=0755@nobody atk/app->rootonly@nobody" << "atk/app" << false << changeable.arg("%1", "atk");
        QTest::newRow("helper: a root folder that holds the other user's folder")
            << "opt=0755 opt/app=0755 opt/app/bin=0755@65534" << "opt/app" << false
            << changeable.arg("%1", "opt/app/bin");
        QTest::newRow("root: a root folder that holds the other user's folder")
            << "opt=0755 opt/app=0755 opt/app/bin=0755@65534" << "opt/app" << true
            << changeable.arg("%1", "opt/app/bin");
        QTest::newRow("root: the other user's link deep inside")
            << "opt=0755 opt/app=0755 opt/app/lib=0755 opt/app/lib/l->rootonly@65534" << "opt/app" << true
            << changeable.arg("%1", "opt/app/lib/l");
    }

    void refusedTargets()
    {
        QFETCH(QString, entries);
        QFETCH(QString, target);
        QFETCH(bool, asRoot);
        QFETCH(QString, refusal);
        const QString base = rowFolder();
        QVERIFY(!base.isEmpty());
        QVERIFY2(OwnedEntries::make(base, entries), qPrintable(entries));
        const QStringList before = contents(base + '/' + target);

        const Run run = asRoot
            ? runAsRoot(base + "/root", m_installer, QStringList { "--root", base + '/' + target } + consoleInstall)
            : runAsUser(*m_user, base, m_installer, { "--verbose", "--script", path("verbose.qs"),
                "TestTarget=" + base + '/' + target });
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(refusal.arg(base)), qPrintable(run.output));
        QCOMPARE(contents(base + "/rootonly"), QStringList());
        // Nothing written, the log included.
        QCOMPARE(contents(base + '/' + target), before);
    }

    // Started with sudo, the run trusts the installer in the user's own Downloads; a
    // third user's installer it still refuses, naming who owns it and the ways out.
    void startedWithSudo_data()
    {
        QTest::addColumn<bool>("thirdUsers");
        QTest::newRow("the user's own Downloads") << false;
        QTest::newRow("a third user's folder") << true;
    }

    void startedWithSudo()
    {
        QFETCH(bool, thirdUsers);
        const QString base = rowFolder();
        QVERIFY(!base.isEmpty());
        const QString downloads = base + (thirdUsers ? "/third" : "/home/Downloads");
        QVERIFY(QDir().mkpath(downloads));
        QVERIFY(ArchiveTest::run("cp", { "-a", path("Tiny.app"), downloads }, m_dir.path()));
        QVERIFY(ArchiveTest::run("chown", { "-R", QString::number(thirdUsers ? ThirdUser : m_user->uid),
            downloads }, m_dir.path()));
        const QString installer = downloads + "/Tiny.app/Contents/MacOS/Tiny";
        SudoRule rule;
        QVERIFY2(rule.allowRun(m_user->name(), installer), "cannot install a sudo rule");
        // Root's own home, cache and temporary files, and root's own target folder.
        const QString rootFolder = base + "/root";
        QVERIFY(makeFoldersWithin(rootFolder) && QDir().mkpath(base + "/opt"));
        const QString target = base + "/opt/app";

        const UserRun run = runAsUser(*m_user, base, "/usr/bin/sudo", QStringList { "-n",
            "HOME=" + rootFolder + "/home", "TMPDIR=" + rootFolder + "/tmp",
            "XDG_CACHE_HOME=" + rootFolder + "/home/.cache", "QT_QPA_PLATFORM=offscreen", installer,
            "--root", target } + consoleInstall);
        QVERIFY2(run.exitCode >= 0, qPrintable(run.output));
        if (!thirdUsers) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            QVERIFY2(QFileInfo::exists(target + "/hello.txt"), qPrintable(run.output));
            QCOMPARE(ownerOf(target + "/hello.txt"), 0u);
            return;
        }
        QVERIFY2(run.exitCode != 0, qPrintable(run.output));
        const QString owner = QString::fromLocal8Bit(::getpwuid(ThirdUser) ? ::getpwuid(ThirdUser)->pw_name
                                                                              : QByteArray::number(ThirdUser).constData());
        QVERIFY2(run.output.contains(QStringLiteral("The folder %1, owned by %2, can be changed by other users.")
                     .arg(downloads, owner)), qPrintable(run.output));
        QVERIFY2(run.output.contains("Copy the installer to a folder of root's, or run it without sudo"),
            qPrintable(run.output));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(run.output));
    }

    // Into the user's own folder, started with sudo: refused as the user's own, with the way out.
    void sudoIntoOwnFolder()
    {
        const QString base = rowFolder();
        QVERIFY(!base.isEmpty());
        SudoRule rule;
        QVERIFY2(rule.allowRun(m_user->name(), m_installer), "cannot install a sudo rule");
        const QString rootFolder = base + "/root";
        QVERIFY(makeFoldersWithin(rootFolder));
        const QString target = base + "/home/App";
        const UserRun run = runAsUser(*m_user, base, "/usr/bin/sudo", QStringList { "-n",
            "HOME=" + rootFolder + "/home", "TMPDIR=" + rootFolder + "/tmp",
            "XDG_CACHE_HOME=" + rootFolder + "/home/.cache", "QT_QPA_PLATFORM=offscreen", m_installer,
            "--root", target } + consoleInstall);
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(QStringLiteral("The folder %1/home is your own folder").arg(base)),
            qPrintable(run.output));
        QVERIFY2(run.output.contains("run it without sudo"), qPrintable(run.output));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(run.output));
    }

    // Root removes the leftover file only where no other user could have led it.
    void cleanupUpdate_data()
    {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("given"); // below the row's folder
        QTest::addColumn<bool>("removed");
        QTest::newRow("through the other user's link")
            << "atk=0755@nobody atk/l->rootonly@nobody" << "atk/l/leftover" << false;
        QTest::newRow("root's own folder") << "opt=0755" << "opt/leftover" << true;
    }

    void cleanupUpdate()
    {
        QFETCH(QString, entries);
        QFETCH(QString, given);
        QFETCH(bool, removed);
        const QString base = rowFolder();
        QVERIFY(!base.isEmpty());
        QVERIFY2(OwnedEntries::make(base, entries), qPrintable(entries));
        const QString file = removed ? base + '/' + given : base + "/rootonly/leftover";
        QVERIFY(writeFile(file, "root's\n"));

        const Run run = runAsRoot(base + "/root", m_installer, { "--cleanup-update-only", base + '/' + given });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(QFileInfo::exists(file) != removed, qPrintable(run.output));
        if (!removed)
            QVERIFY2(run.output.contains("owned by nobody"), qPrintable(run.output));
    }

    // A lock file the other user put first in a shared temporary folder neither keeps
    // root's run out nor lets it run without its own lock; the maintenance tool of a
    // root installation, run by the user who cannot have the helper, does not go on
    // without the installation's lock (that only the helper could take) and changes nothing;
    // its wizard, offscreen, ends by itself with the failure's reason.
    void plantedRunLock_data()
    {
        QTest::addColumn<QStringList>("tool"); // the arguments of the user's maintenance tool, else root installs
        QTest::newRow("root's install") << QStringList();
        QTest::newRow("the user's add/remove through the helper")
            << QStringList { "remove", "tiny", "--confirm-command" };
        QTest::newRow("the user's purge through the helper") << QStringList { "purge", "--confirm-command" };
        QTest::newRow("the user's removal in the wizard through the helper")
            << QStringList { "--script", path("remove.qs") };
    }

    void plantedRunLock()
    {
        QFETCH(QStringList, tool);
        const QString base = rowFolder();
        QVERIFY(!base.isEmpty());
        const QString temporary = base + "/root/tmp";
        QVERIFY(makeFoldersWithin(base + "/root"));
        QVERIFY(::chmod(QFile::encodeName(temporary), 01777) == 0);
        const QString planted = temporary + "/Tiny1234865-0.lock";
        QVERIFY(OwnedEntries::asNobody({ "touch", planted }));
        QVERIFY(QDir().mkpath(base + "/opt"));

        const Run run = runAsRoot(base + "/root", m_installer, QStringList { "--root", base + "/opt/app" }
            + consoleInstall);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(!run.output.contains("lock file"), qPrintable(run.output));
        QVERIFY(QFileInfo::exists(base + "/opt/app/hello.txt"));
        QCOMPARE(ownerOf(planted), Nobody);
        if (tool.isEmpty())
            return;

        const auto before = ArchiveTest::snapshot(base + "/opt/app");
        const UserRun removed = runAsUser(*m_user, base, base + "/opt/app/OrvoSampleMaintenance.app/Contents/MacOS/"
            "OrvoSampleMaintenance", QStringList { "--verbose" } + tool);
        QVERIFY2(removed.exitCode == 1, qPrintable(removed.output));
        QVERIFY2(removed.output.contains(QString("The run was stopped before it changed anything: it cannot lock %1:")
                .arg(base + "/opt/app")), qPrintable(removed.output));
        QVERIFY2(!removed.output.contains("No run lock"), qPrintable(removed.output));
        // The wizard ends by itself, its reason last, also where --verbose keeps the details.
        if (tool.contains("--script")) {
            QVERIFY2(removed.output.trimmed().split('\n').last().contains(
                         "The run did not finish. It asked \"AuthorizationError\""), qPrintable(removed.output));
        }
        QCOMPARE(ArchiveTest::snapshot(base + "/opt/app"), before);
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedTarget)

#include "tst_elevatedtarget.moc"
