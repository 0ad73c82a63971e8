#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

#include <sys/file.h>
#include <sys/stat.h>

using ArchiveTest::writeFile;

namespace {

// Goes as far as the component selection, after the repositories are read, and stays there.
const QByteArray stayScript = R"(
function Controller() {}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit").text = installer.value("TestTarget");
    gui.clickButton(buttons.NextButton);
}
)";

} // namespace

// The real online installer keeps the repositories' descriptions in a folder of the
// temporary directory while it runs. A graphical run killed with SIGKILL cannot
// remove its own: the next run removes it, and leaves the folders of a running
// run and of another user.
class tst_KilledRunFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    // The temporary folder of the runs, and their private runtime folder when they have one.
    QString m_tmp;
    QString m_runtime;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", path(home));
        environment.insert("TMPDIR", path(m_tmp));
        environment.insert("XDG_CACHE_HOME", path(home + "/.cache"));
        environment.remove("XDG_RUNTIME_DIR");
        if (!m_runtime.isEmpty())
            environment.insert("XDG_RUNTIME_DIR", path(m_runtime));
        return environment;
    }

    QStringList folders() const
    {
        return QDir(path(m_tmp)).entryList({ "remoterepo-*" },
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A folder of the temporary directory, not among those before, that holds a description.
    QString newDescriptionFolder(const QStringList &before) const
    {
        for (const QString &name : folders()) {
            QDirIterator it(path(m_tmp + '/' + name), { "Updates.xml" }, QDir::Files, QDirIterator::Subdirectories);
            if (!before.contains(name) && it.hasNext())
                return name;
        }
        return QString();
    }

    QPair<int, QString> install(const QString &program, const QString &home, const QString &target) const
    {
        const Run run = runProgram(program, { "--root", target, "--accept-licenses", "--confirm-command", "install",
            "core" }, environment(home));
        return { run.exitCode, run.output.right(3000) };
    }

    // Starts the wizard and returns the folder it keeps its description in, once it is there.
    QString startWizard(QProcess *process, const QString &home, const QString &target) const
    {
        const QStringList before = folders();
        process->setProcessEnvironment(environment(home));
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(m_installer, { "--script", path("stay.qs"), "TestTarget=" + target });
        const QDeadlineTimer deadline(300000);
        while (process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            const QString folder = newDescriptionFolder(before);
            if (!folder.isEmpty())
                return folder;
            QTest::qWait(50);
        }
        qWarning("%s", process->readAll().right(3000).constData());
        return QString();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the folder of another user is made by root");
        QVERIFY(m_dir.isValid());
        // Its install waits in a step after its file is in place.
        OnlineRepository::makePackage(path("packages"), "slow", "1.0.0", "<Script>installscript.qs</Script>");
        QVERIFY(writeFile(path("packages/slow/meta/installscript.qs"), "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Execute\", \"/bin/sleep\", \"20\");\n"
            "}\n"));
        QVERIFY(writeFile(path("packages/slow/data/slow.txt"), "slow\n"));
        QVERIFY(OnlineRepository::make(m_dir.path()));
        QVERIFY(writeFile(path("config/config.xml"), "<?xml version=\"1.0\"?>\n<Installer>\n"
            " <Name>Folders</Name>\n <Version>1.0.0</Version>\n <Title>Folders</Title>\n"
            " <Publisher>Vendor</Publisher>\n <TargetDir>@HomeDir@/Folders</TargetDir>\n"
            " <RemoteRepositories><Repository><Url>" + QUrl::fromLocalFile(path("online/repo")).toEncoded()
            + "</Url></Repository></RemoteRepositories>\n</Installer>\n"));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config/config.xml"),
            "-p", path("packages"), "--online-only", path("out/Setup") }, m_dir.path()));
        m_installer = path("out/Setup.app/Contents/MacOS/Setup");
        QVERIFY(writeFile(path("stay.qs"), stayScript));
        QVERIFY(QDir().mkpath(path("tmp")));
    }

    void init()
    {
        m_tmp = QStringLiteral("tmp");
        m_runtime.clear();
    }

    void killedRunsFoldersGo()
    {
        // The description of a run that finds the repository in its cache stays in
        // the folder until the run ends: a first run fills the cache.
        const auto filled = install(m_installer, "home", path("first"));
        QVERIFY2(filled.first == 0, qPrintable(filled.second));

        QProcess killed;
        const QString killedFolder = startWizard(&killed, "home", path("killed"));
        QVERIFY(!killedFolder.isEmpty());
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QVERIFY(folders().contains(killedFolder));

        // Another user's, in the form of a gone run's of this user.
        const QString other = path("tmp/remoterepo-other1");
        QVERIFY(QDir().mkpath(other + "/repository"));
        QVERIFY(writeFile(other + "/lock", QByteArray()));
        QVERIFY(writeFile(other + "/repository/Updates.xml", "<Updates/>"));
        QCOMPARE(::chmod(QFile::encodeName(other).constData(), 0700), 0);
        QVERIFY(HelperTest::chownTree(other, HelperTest::Nobody));

        // The next run removes the killed run's folder.
        QProcess live;
        const QString liveFolder = startWizard(&live, "home", path("live"));
        const auto stop = qScopeGuard([&live] {
            live.kill();
            live.waitForFinished();
        });
        QVERIFY(!liveFolder.isEmpty());
        QStringList expected { liveFolder, QStringLiteral("remoterepo-other1") };
        expected.sort();
        QCOMPARE(folders(), expected);

        // A run beside it leaves its folder. A copy of the installer with a cache of
        // its own: the live run holds the program's and the cache's lock.
        QVERIFY(QDir().mkpath(path("copy")));
        QVERIFY(ArchiveTest::run("cp", { "-a", path("out/Setup.app"), path("copy/Setup.app") }, m_dir.path()));
        const auto next = install(path("copy/Setup.app/Contents/MacOS/Setup"), "home2", path("next"));
        QVERIFY2(next.first == 0, qPrintable(next.second));
        QCOMPARE(folders(), expected);
        QVERIFY(QFileInfo::exists(other + "/repository/Updates.xml"));
        QCOMPARE(live.state(), QProcess::Running);
    }

    void killedConsoleRunLeavesNothing_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("lock in the temporary folder") << false;
        QTest::newRow("lock in the runtime folder") << true;
    }

    // A console install killed while it asks whether to go on leaves its lock
    // file and its description folder. The next start of another of the user's
    // programs removes both, though it reads no repository; a lock file held by
    // a running process, another user's and anything else stay.
    void killedConsoleRunLeavesNothing()
    {
        QFETCH(bool, runtimeFolder);
        const QString tag = runtimeFolder ? QStringLiteral("run") : QStringLiteral("tmp");
        m_tmp = "tmp-" + tag;
        QVERIFY(QDir().mkpath(path(m_tmp)));
        if (runtimeFolder) {
            m_runtime = "runtime-" + tag;
            QVERIFY(QDir().mkpath(path(m_runtime)));
            QCOMPARE(::chmod(QFile::encodeName(path(m_runtime)).constData(), 0700), 0);
        }
        const QString home = "home-" + tag;
        const QString installed = path("installed-" + tag);
        const auto first = install(m_installer, home, installed);
        QVERIFY2(first.first == 0, qPrintable(first.second));
        const QStringList bundles = QDir(installed).entryList({ "*.app" }, QDir::Dirs);
        QCOMPARE(bundles.size(), 1);
        const QString tool = installed + '/' + bundles.first() + "/Contents/MacOS/"
            + QFileInfo(bundles.first()).completeBaseName();

        const QString lockFolder = path(runtimeFolder ? m_runtime : m_tmp);
        const QString suffix = runtimeFolder ? QStringLiteral("1234865.lock")
                                             : "1234865-" + QString::number(::geteuid()) + ".lock";
        const QString killedLock = lockFolder + "/Setup" + suffix;
        const QStringList before = folders();
        QProcess killed;
        killed.setProcessEnvironment(environment(home));
        killed.setProcessChannelMode(QProcess::MergedChannels);
        killed.setStandardInputFile(QProcess::nullDevice());
        killed.start(m_installer, { "--root", path("killed-" + tag), "--accept-licenses", "--confirm-command",
            "install", "slow" });
        const QDeadlineTimer deadline(300000);
        while (killed.state() != QProcess::NotRunning && !deadline.hasExpired()
            && !QFileInfo::exists(path("killed-" + tag + "/slow.txt"))) {
            QTest::qWait(50);
        }
        const QString killedFolder = newDescriptionFolder(before);
        QVERIFY2(killed.state() == QProcess::Running, killed.readAll().right(3000).constData());
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QVERIFY(QFileInfo::exists(killedLock));
        QVERIFY(!killedFolder.isEmpty());

        // Held by this process, and of another user: they stay.
        const QString liveLock = lockFolder + "/Live" + suffix;
        QFile live(liveLock);
        QVERIFY(live.open(QIODevice::WriteOnly));
        QCOMPARE(::flock(live.handle(), LOCK_EX | LOCK_NB), 0);
        const QString otherLock = lockFolder + "/Other" + suffix;
        QVERIFY(writeFile(otherLock, "1"));
        QVERIFY(HelperTest::chownTree(otherLock, HelperTest::Nobody));
        const QString otherName = lockFolder + "/Setup" + suffix + ".old";
        QVERIFY(writeFile(otherName, "1"));

        QProcess next;
        next.setProcessEnvironment(environment(home));
        next.setProcessChannelMode(QProcess::MergedChannels);
        next.setStandardInputFile(QProcess::nullDevice());
        next.start(tool, { "list" });
        QVERIFY(next.waitForFinished(120000));
        QVERIFY2(next.exitCode() == 0, next.readAll().right(3000).constData());
        QVERIFY2(!QFileInfo::exists(killedLock), qPrintable(killedLock));
        QVERIFY2(!folders().contains(killedFolder), qPrintable(killedFolder));
        for (const QString &kept : { liveLock, otherLock, otherName })
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
    }
};

QTEST_GUILESS_MAIN(tst_KilledRunFolders)
#include "tst_killedrunfolders.moc"
