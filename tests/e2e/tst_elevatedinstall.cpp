#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"

#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <unistd.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

// Walks every page with Next; the licence is accepted on its page.
const QByteArray installScript = WizardWalk::install();

const QByteArray removeScript = WizardWalk::removeAll();

} // namespace

// An ordinary user installs the sample into a directory only root may write: the
// run raises its rights through the helper started with "sudo -n", and the
// maintenance tool, run by the same user, removes the product again. A console run
// may not raise rights (it asks to be restarted as administrator), so the wizard
// runs under a control script.
class tst_ElevatedInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    UserRun runAs(const ThrowawayUser &user, const QString &program, const QStringList &arguments)
    {
        return runAsUser(user, m_dir.path(), program, arguments);
    }

private slots:
    void installAndRemoveAsUser()
    {
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
#if !__has_include("libarchivewrapper.h")
        QSKIP("needs the archive service: archives are not unpacked by the helper yet");
#endif
        if (!SudoRule::available() || QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QLatin1String("useradd")).isEmpty()) {
            QSKIP("sudo, setpriv and useradd are needed");
        }
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7555)));
        ThrowawayUser user;
        QVERIFY2(user.create(), "cannot create a user for the test");

        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", source + "/config/config.xml",
            "-p", source + "/packages", "--offline-only", path("Offline") }, m_dir.path()));
        const QString installer = path("Offline.app/Contents/MacOS/Offline");
        QVERIFY(writeFile(path("install.qs"), installScript));
        QVERIFY(writeFile(path("remove.qs"), removeScript));
        QVERIFY(makeUserFolders(m_dir.path(), user.uid));
        // The test root and its /opt belong to root; the user may only look.
        QVERIFY(QDir().mkpath(path("root/opt")));
        const QString target = path("root/opt/orvo-sample");
        const QString tool = target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance";

        SudoRule installerRule;
        SudoRule toolRule;
        QVERIFY2(installerRule.allow(user.name(), installer), "cannot install a sudo rule for the installer");
        QVERIFY2(toolRule.allow(user.name(), tool), "cannot install a sudo rule for the maintenance tool");

        const UserRun installed = runAs(user, installer, { "--script", path("install.qs"), "TestTarget=" + target });
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QVERIFY2(QFileInfo::exists(target + "/components.xml"), qPrintable(installed.output));
        QVERIFY(QFileInfo(tool).isExecutable());
        QVERIFY2(readFile(target + "/InstallationLog.txt").contains("Using control script:"),
            qPrintable(installed.output));
        QVERIFY(QFileInfo::exists(target + "/bin/orvo-sample"));
        QCOMPARE(QFileInfo(target).ownerId(), 0u);
        QCOMPARE(QFileInfo(target + "/InstallationLog.txt").ownerId(), 0u);
        QCOMPARE(ownedBy(target, user.uid), QStringList());
        // The helper held the run lock; the run's end removed its file, so no other
        // user finds one to take.
        QVERIFY2(!QFileInfo::exists(target + "/components.xml.lock"), qPrintable(installed.output));

        const UserRun removed = runAs(user, tool, { "--script", path("remove.qs") });
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QVERIFY2(!QFileInfo::exists(target + "/components.xml"), qPrintable(removed.output));
        QVERIFY2(!QFileInfo::exists(target + "/bin/orvo-sample"), qPrintable(removed.output));
        // Nothing is left in it, the run lock included, so the directory goes too.
        QVERIFY2(!QFileInfo::exists(target), qPrintable(removed.output));
        QCOMPARE(ownedBy(path("root"), user.uid), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedInstall)

#include "tst_elevatedinstall.moc"
