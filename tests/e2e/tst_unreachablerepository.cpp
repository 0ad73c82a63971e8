#include "archivetestutils.h"
#include "onlinerepository.h"
#include "programrun.h"
#include "testservers.h"

#include <QtTest/QtTest>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// Every page with Next; a missing warning on the component page throws, which ends
// the run with 1.
const QByteArray wizardWalk = R"(
function Controller() {}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit").text = installer.value("TestTarget");
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ComponentSelectionPageCallback = function() {
    var warning = gui.findChild(gui.currentPageWidget(), "LabelWithPixmap_unreadRepositories");
    if (!warning || !warning.visible)
        throw new Error("no visible warning of the unread repository");
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";

// Only Next on the introduction page: an online installer that cannot fetch stays there.
const QByteArray introductionWalk = R"(
function Controller() {}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
)";

} // namespace

// The real programs with repositories that do not answer: an installer that carries its
// packages installs them and warns by name, the maintenance tool it wrote updates once the
// repository is back, and only a run that no source answered fails.
class tst_UnreachableRepository : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_name;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Home, cache and temporary files in the test's folder; a silent server is given up after
    // six seconds instead of three minutes.
    Run run(const QString &program, const QStringList &arguments) const
    {
        QProcessEnvironment environment = environmentWithin(m_dir->path());
        environment.insert("ORVO_DOWNLOAD_NO_DATA_MS", "1000");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return runProgram(program, arguments, environment, 120000);
    }

    // packages/app at the given version: a Default package with one file.
    void writePackage(const QByteArray &version)
    {
        OnlineRepository::makePackage(path("packages"), "app", version, "<Default>true</Default>");
        writeFile(path("packages/app/data/app.txt"), version);
    }

    bool writeRepository(const QString &target)
    {
        return ArchiveTest::run(OnlineRepository::program("repositorygen"), { "-p", path("packages"), target },
            m_dir->path());
    }

    // An installer made by packforge whose configuration names the repositories, each
    // given as display name and URL.
    QString makeInstaller(const QList<QPair<QString, QString>> &repositories, const QStringList &options)
    {
        QByteArray entries;
        for (const auto &repository : repositories) {
            entries += "<Repository><Url>" + repository.second.toUtf8() + "</Url><DisplayName>"
                + repository.first.toUtf8() + "</DisplayName></Repository>";
        }
        writeFile(path("config/config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>" + m_name.toUtf8()
            + "</Name><Version>1.0</Version><MaintenanceToolName>Maintenance</MaintenanceToolName>"
              "<RemoteRepositories>" + entries + "</RemoteRepositories></Installer>\n");
        if (!ArchiveTest::run(OnlineRepository::program("packforge"),
                QStringList { "-c", path("config/config.xml"), "-p", path("packages") } + options
                    + QStringList { path("Setup") }, m_dir->path())) {
            return QString();
        }
        return path("Setup.app/Contents/MacOS/Setup");
    }

    QString tool() const { return path("target/Maintenance.app/Contents/MacOS/Maintenance"); }

    // How often the run named the repository as unread: once when it went on, or once as
    // the failure's text, with its quotation marks as written.
    static qsizetype named(const Run &result, const QString &name)
    {
        return result.output.count("Cannot retrieve the description of repository \"" + name + "\": ");
    }

    // The warnings that speak of the repository: by its name or by its address.
    static qsizetype warnings(const Run &result, const QString &name, quint16 port)
    {
        qsizetype count = 0;
        const QStringList lines = result.output.split('\n');
        for (const QString &line : lines) {
            if (line.contains("] Warning: ")
                && (line.contains('"' + name + '"') || line.contains(":" + QString::number(port) + "/"))) {
                ++count;
            }
        }
        return count;
    }

    // A server on the port that answers as the row says; false when it does not start.
    bool serveDown(const QString &down, quint16 port, std::unique_ptr<HttpTestServer> *server, QTcpServer *silent)
    {
        static const QHash<QString, QByteArray> answers {
            { "garbage", "This is not XML, but the server says 200.\n" },
            { "truncated", "<?xml version=\"1.0\"?>\n<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                           "<PackageUpdate><Name>app</Name><Version>9.0.0</Vers" },
            { "empty", QByteArray() },
        };
        if (down == "closed")
            return true;
        if (down == "silent")
            return silent->listen(QHostAddress::LocalHost, port);
        if (answers.contains(down))
            writeFile(path("www/repo/Updates.xml"), answers.value(down));
        return (*server)->start(path("www"), QString(), QString(), port);
    }

    static void addDownRows(bool silent)
    {
        QTest::addColumn<QString>("down");
        QTest::newRow("closed port") << "closed";
        QTest::newRow("404") << "404";
        QTest::newRow("200, not XML") << "garbage";
        QTest::newRow("200, cut XML") << "truncated";
        QTest::newRow("200, empty") << "empty";
        if (silent)
            QTest::newRow("accepts and never answers") << "silent";
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(path("home")) && QDir().mkpath(path("tmp")) && QDir().mkpath(path("www")));
        m_name = "Unreachable" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        writePackage("1.0.0");
    }

    void offlineInstaller_data() { addDownRows(true); }

    // An installer that carries every package and names an update repository that is down
    // or answers what cannot be read: each run warns once, by the repository's name.
    void offlineInstaller()
    {
        QFETCH(QString, down);
        const quint16 port = TestServer::freePort();
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/files/repo").arg(port);
        auto server = std::make_unique<HttpTestServer>();
        QTcpServer silent;
        QVERIFY(serveDown(down, port, &server, &silent));

        const QString installer = makeInstaller({ { "Updates", url } }, {});
        QVERIFY(!installer.isEmpty());
        Run result = run(installer, { "install", "--root", path("target"), "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Updates") == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", port) == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("1.0.0"));
        QVERIFY(QFileInfo(tool()).isExecutable());

        // Nothing readable answers the maintenance tool: that is no "no updates".
        result = run(tool(), { "check-updates" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Updates") == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", port) == 1, qPrintable(result.output));
        QVERIFY2(!result.output.contains("There are currently no updates available."), qPrintable(result.output));
        QVERIFY2(!result.output.contains("No package sources set"), qPrintable(result.output));
        QVERIFY2(!result.output.contains("\\\""), qPrintable(result.output));
        result = run(tool(), { "update", "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Updates") == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", port) == 1, qPrintable(result.output));
        QVERIFY2(!result.output.contains("No updates available."), qPrintable(result.output));
        if (down == "silent") {
            // Six waits of the one second this test sets, each shown as it ends, and told in all.
            QVERIFY2(result.output.contains("no data received through 6 waits of 1 second(s), 6 second(s) in all."),
                qPrintable(result.output));
            for (int wait = 2; wait <= 6; ++wait) {
                QVERIFY2(result.output.contains(QString::fromLatin1(", wait %1 of 6: nothing received for 1 second(s).")
                        .arg(wait)), qPrintable(result.output));
            }
        }

        // The repository is served for real, with version 2.
        server.reset();
        silent.close();
        writePackage("2.0.0");
        QVERIFY(QDir(path("www/repo")).removeRecursively());
        QVERIFY(writeRepository(path("www/repo")));
        server = std::make_unique<HttpTestServer>();
        QVERIFY(server->start(path("www"), QString(), QString(), port));
        result = run(tool(), { "update", "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("2.0.0"));
    }

    // The wizard shows the warning on the component page and installs what it carries.
    void wizard()
    {
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/repo").arg(TestServer::freePort());
        const QString installer = makeInstaller({ { "Updates", url } }, {});
        QVERIFY(!installer.isEmpty());
        writeFile(path("walk.qs"), wizardWalk);
        const Run result = run(installer, { "--script", path("walk.qs"), "TestTarget=" + path("target") });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Updates") == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("1.0.0"));
    }

    void onlineInstallerWithoutRepository_data() { addDownRows(false); }

    // An online installer has nothing of its own: its only repository down, or answering
    // what cannot be read, fails the run with that repository's error and leaves nothing.
    void onlineInstallerWithoutRepository()
    {
        QFETCH(QString, down);
        const quint16 port = TestServer::freePort();
        auto server = std::make_unique<HttpTestServer>();
        QTcpServer silent;
        QVERIFY(serveDown(down, port, &server, &silent));
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/files/repo").arg(port);
        const QString installer = makeInstaller({ { "Main", url } }, { "--online-only" });
        QVERIFY(!installer.isEmpty());
        const Run result = run(installer, { "install", "--root", path("target"), "--accept-licenses",
            "--confirm-command" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Main") == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Main", port) == 1, qPrintable(result.output));
        QVERIFY2(!result.output.contains("installed successfully"), qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(path("target/app.txt")));
        QVERIFY(!QFileInfo::exists(path("target/components.xml")));
        QVERIFY(!QFileInfo::exists(tool()));
    }

    void onlineWizardWithoutRepository_data()
    {
        QTest::addColumn<QString>("down");
        QTest::newRow("404") << "404";
        QTest::newRow("200, not XML") << "garbage";
    }

    // The wizard of that installer cannot leave its first page: it ends with 1, and its
    // last line says why.
    void onlineWizardWithoutRepository()
    {
        QFETCH(QString, down);
        const quint16 port = TestServer::freePort();
        auto server = std::make_unique<HttpTestServer>();
        QTcpServer silent;
        QVERIFY(serveDown(down, port, &server, &silent));
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/files/repo").arg(port);
        const QString installer = makeInstaller({ { "Main", url } }, { "--online-only" });
        QVERIFY(!installer.isEmpty());
        writeFile(path("walk.qs"), introductionWalk);
        const Run result = run(installer, { "--script", path("walk.qs"), "TargetDir=" + path("target") });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        const QStringList lines = result.output.trimmed().split('\n');
        QVERIFY2(lines.last().contains("Cannot retrieve the description of repository \"Main\": "),
            qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(path("target/components.xml")));
    }

    // A repository over HTTPS whose certificate nobody trusts does not answer either: one
    // warning when the installer goes on without it, one failure for check-updates.
    void untrustedHttpsRepository()
    {
        QString cert;
        QString key;
        QVERIFY2(makeCertificate(m_dir->path(), &cert, &key), "openssl could not make a certificate");
        QVERIFY(writeRepository(path("www/repo")));
        HttpTestServer server;
        QVERIFY(server.start(path("www"), cert, key));
        const QString installer = makeInstaller({ { "Updates", server.url("/files/repo") } }, {});
        QVERIFY(!installer.isEmpty());

        Run result = run(installer, { "install", "--root", path("target"), "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Updates") == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", server.port()) == 1, qPrintable(result.output));
        QVERIFY2(result.output.count("] Warning: ") == 1, qPrintable(result.output));
        result = run(tool(), { "check-updates" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Updates") == 1, qPrintable(result.output));
        QVERIFY2(result.output.count("] Warning: ") == 1, qPrintable(result.output));
    }

    // Two repositories, one down: the installer, the maintenance tool's check-updates and
    // update, and create-offline go on with the other one.
    void oneOfTwoRepositoriesDown()
    {
        QVERIFY(writeRepository(path("www/repo")));
        HttpTestServer server;
        QVERIFY(server.start(path("www")));
        const QString down = QString::fromLatin1("http://127.0.0.1:%1/repo").arg(TestServer::freePort());
        const QString installer = makeInstaller({ { "Main", server.url("/files/repo") }, { "Extra", down } },
            { "--online-only" });
        QVERIFY(!installer.isEmpty());

        Run result = run(installer, { "install", "--root", path("target"), "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Extra") == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("1.0.0"));

        writePackage("2.0.0");
        QVERIFY(writeRepository(path("www/repo")));
        result = run(tool(), { "check-updates" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains("<update name=\"app\" version=\"2.0.0\""), qPrintable(result.output));
        QVERIFY2(named(result, "Extra") == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Main") == 0, qPrintable(result.output));
        result = run(tool(), { "update", "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Extra") == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("2.0.0"));

        result = run(installer, { "--root", path("generated"), "--offline-installer-name", "SetupOffline",
            "--accept-licenses", "--confirm-command", "create-offline", "app" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains("Offline generation completed successfully."), qPrintable(result.output));
        QVERIFY2(named(result, "Extra") == 1, qPrintable(result.output));
    }
};

QTEST_GUILESS_MAIN(tst_UnreachableRepository)

#include "tst_unreachablerepository.moc"
