#include "archivetestutils.h"
#include "installerbundle.h"
#include "onlinerepository.h"
#include "programrun.h"
#include "testservers.h"

#include <QtTest/QtTest>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

// The real programs end to end: an online installer made by packforge writes an offline
// installer with create-offline from a repository over a file URL or HTTP, and that
// installer installs the product with the repository gone.
class tst_OfflineInstaller : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // The programs keep their home, cache and temporary files in the test's folder.
    QProcessEnvironment environment() const { return environmentWithin(path("run")); }

    // An online installer whose configuration names the repository at url.
    QString makeOnlineInstaller(const QString &url)
    {
        writeFile(path("config/config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Sample</Name>"
            "<Version>1.0</Version><MaintenanceToolName>SampleMaintenance</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>" + url.toUtf8() + "</Url></Repository>"
            "</RemoteRepositories></Installer>\n");
        if (!ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config/config.xml"),
                "-p", path("packages"), "--online-only", path("Online") }, m_dir->path())) {
            return QString();
        }
        return path("Online.app/Contents/MacOS/Online");
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(OnlineRepository::make(m_dir->path()));
        QVERIFY(QDir().mkpath(path("run/home/.cache")) && QDir().mkpath(path("run/tmp")));
    }

    void createOfflineAndInstall_data()
    {
        QTest::addColumn<bool>("overHttp");
        QTest::newRow("file URL") << false;
        QTest::newRow("HTTP") << true;
    }

    void createOfflineAndInstall()
    {
        QFETCH(bool, overHttp);

        auto server = std::make_unique<HttpTestServer>();
        QString url = QUrl::fromLocalFile(path("online/repo")).toString();
        if (overHttp) {
            QVERIFY(server->start(path("online")));
            url = server->url("/files/repo");
        }
        const QString online = makeOnlineInstaller(url);
        QVERIFY(!online.isEmpty());

        const Run created = runProgram(online, { "--root", path("generated"), "--offline-installer-name",
            "SampleOffline", "--accept-licenses", "--confirm-command", "create-offline", "core", "docs" },
            environment());
        QVERIFY2(created.exitCode == 0, qPrintable(created.output));
        QVERIFY2(created.output.contains("Offline generation completed successfully."), qPrintable(created.output));

        const QString unpacked = path("unpacked");
        QVERIFY(QDir().mkpath(unpacked));
        QVERIFY(ArchiveTest::run("bsdtar", { "-xf", path("generated/SampleOffline.dmg") }, unpacked));
        const QString bundle = unpacked + "/SampleOffline.app";
        const QString executable = bundle + "/Contents/MacOS/SampleOffline";
        // The online installer is packforge's default template (pivra without its debug
        // information) stamped once; the new one carries its bytes with a stamp of its own.
        QVERIFY(!InstallerBundle::checkStampedCopy(OnlineRepository::program("template/pivra"), executable)
            .isEmpty());
        QCOMPARE(QString::fromUtf8(readFile(bundle + "/Contents/Info.plist")),
            InstallerBundle::infoPlist("SampleOffline"));
        QCOMPARE(readFile(bundle + "/Contents/PkgInfo"), QByteArray("APPL????\n"));
        QCOMPARE(readFile(bundle + "/Contents/Resources/installer.dat").right(16).toHex(),
            QByteArray("3332021200000000f868d6991c0a63c2"));

        // No network and no repository: the new installer has all it needs.
        server.reset();
        QVERIFY(QDir().rename(path("online"), path("gone")));
        const Run installed = runProgram(executable, { "--root", path("installed"), "--accept-licenses",
            "--confirm-command", "install", "core", "docs" }, environment());
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QCOMPARE(readFile(path("installed/bin/tool")), OnlineRepository::coreProgram());
        QCOMPARE(readFile(path("installed/readme.txt")), QByteArray("read me\n"));
        QCOMPARE(readFile(path("installed/script.txt")), QByteArray("from the script"));
        QVERIFY(QFileInfo(path("installed/SampleMaintenance.app/Contents/MacOS/SampleMaintenance")).isExecutable());

        // What it carries marks it offline-only: it makes no installer of its own.
        const Run again = runProgram(executable, { "--root", path("again"), "create-offline", "core" },
            environment());
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.output.contains("Offline installer can only be created with an online installer."),
            qPrintable(again.output));
    }
};

QTEST_GUILESS_MAIN(tst_OfflineInstaller)

#include "tst_offlineinstaller.moc"
