/*
 * Runs a packed offline installer as an ordinary user against prepared folder trees and judges it
 * by its exit code, its output and what is left on disk. The setup, which needs root, builds the
 * installer and the scripts and grants the sudo rule, and the later tests share these. Each data
 * row becomes a tree of its own, described as text, with a target and the refusal expected for it.
 * A last test closes the wizard after an install and checks the disk.
 */
#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "ownedentries.h"

#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <unistd.h>

using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

const QByteArray installScript = WizardWalk::judgedInstall();

const QByteArray closeScript = installScript + WizardWalk::closedOnPerformPage();

} // namespace

// An ordinary user's wizard installs through the helper (started with "sudo -n")
// only where the path it checked is the path the helper writes through: a link
// that another user ("nobody" here) controls, reached through a ".." or behind a
// folder the user may not enter, is refused before anything is written.
class tst_ElevatedPaths : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    std::unique_ptr<ThrowawayUser> m_user;
    SudoRule m_rule;
    // Raised before use, so the folders are row1, row2 and so on, and no row meets the entries of
    // an earlier one.
    int m_row = 0;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions too, so they may rely on the user, the
        // rule and the installer being there.
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
#if !__has_include("libarchivewrapper.h")
        QSKIP("needs the archive service: archives are not unpacked by the helper yet");
#endif
        if (!SudoRule::available() || QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QLatin1String("useradd")).isEmpty()) {
            QSKIP("sudo, setpriv and useradd are needed");
        }
        // QTemporaryDir makes its folder for the owner alone, but the ordinary user has to reach
        // the installer and the scripts in it.
        QVERIFY(OwnedEntries::makeSharedBase(m_dir));
        m_user = std::make_unique<ThrowawayUser>();
        QVERIFY2(m_user->create(), "cannot create a user for the test");

        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        QVERIFY(ArchiveTest::run(buildProgram("packforge"), { "-c", source + "/config/config.xml",
            "-p", source + "/packages", "--offline-only", path("Offline") }, m_dir.path()));
        m_installer = path("Offline.app/Contents/MacOS/Offline");
        QVERIFY(writeFile(path("install.qs"), installScript));
        // 0x4444 is read permission for owner, user, group and others: root writes the script,
        // another user's process reads it.
        QVERIFY(QFile::setPermissions(path("install.qs"), QFileDevice::Permissions(0x4444)));
        // The rule names both the user and the installer, so it comes after both are known.
        QVERIFY2(m_rule.allow(m_user->name(), m_installer), "cannot install a sudo rule for the installer");
    }

    void cleanupTestCase()
    {
        // The rule goes before the user it names.
        m_rule.drop();
        m_user.reset();
    }

    void targets_data()
    {
        QTest::addColumn<QString>("entries"); // below the row's folder, see OwnedEntries::make()
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusal"); // %1: the row's folder; empty: installs

        // root only may write rootonly: that is what the attacker's links lead to.
        QTest::newRow("root's link into another user's folder, then ..")
            << "rootonly=0700 rootdir=0755 atk=0755@nobody atk/sub=0755@nobody "
               "atk/app->rootonly@nobody rootdir/rl->atk/sub"
            << "rootdir/rl/../app"
            << "The folder %1/atk, owned by nobody, can be changed by other users. A run with "
               "administrator rights does not install into or run from such a folder.";
        // Mode 0710 gives others no access to s, so the check cannot look at s/inner or at the
        // link in it. The refusal therefore names s and not the link.
        QTest::newRow("a folder the user may not pass")
            << "rootonly=0700 s=0710 s/inner=0755@65534 s/inner/app->rootonly@65534"
            << "s/inner/app"
            << "The folder %1/s cannot be checked for changes by other users: Permission denied. "
               "A run with administrator rights does not install into or run from such a folder.";
        QTest::newRow("root's own folder") << "rootonly=0700 opt=0755" << "opt/app" << "";
    }

    void targets()
    {
        QFETCH(QString, entries);
        QFETCH(QString, target);
        QFETCH(QString, refusal);

        const QString base = path(QStringLiteral("row%1").arg(++m_row));
        QVERIFY(makeUserFolders(base, m_user->uid));
        // Open to all, so that the other user can make its entries.
        QVERIFY(::chmod(QFile::encodeName(base), 01777) == 0);
        QVERIFY2(OwnedEntries::make(base, entries), qPrintable(entries));

        // The target is joined as plain text, so a ".." in it reaches the installer unresolved.
        const UserRun run = runAsUser(*m_user, base, m_installer,
            { "--script", path("install.qs"), "TestTarget=" + base + '/' + target });
        // Checked apart, since -1 would also pass as the non-zero exit a refused row expects.
        QVERIFY2(run.exitCode != -1, qPrintable(run.output));
        QCOMPARE(QDir(base + "/rootonly").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        if (refusal.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            QVERIFY2(QFileInfo::exists(base + '/' + target + "/components.xml"), qPrintable(run.output));
            // An entry of the user's would mean that the user's own process, not the helper, wrote
            // it.
            QCOMPARE(ownedBy(base + '/' + target, m_user->uid), QStringList());
            return;
        }
        QVERIFY2(run.exitCode != 0, qPrintable(run.output));
        QVERIFY2(run.output.contains("Target refused: " + refusal.arg(base)), qPrintable(run.output));
        // Where a wrongly resolved ".." would land: rootdir/rl/../app is atk/app when the link is
        // followed, but rootdir/app when the path is only shortened as text.
        QVERIFY2(!QFileInfo::exists(base + "/app") && !QFileInfo::exists(base + "/rootdir/app"),
            qPrintable(run.output));
    }

    // Closed once the run has ended, the wizard that installed through the helper ends.
    void closedAfterInstalling()
    {
        const QString base = path(QStringLiteral("closed"));
        // Made by root, so the user cannot create opt/app without the helper.
        QVERIFY(makeUserFolders(base, m_user->uid) && QDir().mkpath(base + "/opt"));
        QVERIFY(writeFile(path("close.qs"), closeScript));
        QVERIFY(QFile::setPermissions(path("close.qs"), QFileDevice::Permissions(0x4444)));

        const UserRun run = runAsUser(*m_user, base, m_installer,
            { "--script", path("close.qs"), "--verbose", "TestTarget=" + base + "/opt/app" });
        QVERIFY2(run.exitCode != -1, qPrintable(run.output));
        QVERIFY2(QFileInfo::exists(base + "/opt/app/components.xml"), qPrintable(run.output));
        QCOMPARE(ownedBy(base + "/opt", m_user->uid), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedPaths)

#include "tst_elevatedpaths.moc"
