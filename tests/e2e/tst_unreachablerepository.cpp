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
    std::unique_ptr<HttpTestServer> m_down;
    QTcpServer m_silent;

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
    // the failure's text, with its quotation marks as written. A description that does not
    // parse is told by the repository's name, a network error by the description's address.
    static qsizetype named(const Run &result, const QString &name, const QString &url)
    {
        return result.output.count("Cannot fetch a valid version of Updates.xml from repository \"" + name + "\": \"")
            + result.output.count("Network error while downloading '" + url + "/Updates.xml?");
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

    // A package that is not installed by default.
    void writeExtraPackage()
    {
        OnlineRepository::makePackage(path("packages"), "extra", "1.0.0");
        writeFile(path("packages/extra/data/extra.txt"), "extra");
    }

    // A repository named on the command line that cannot be read, in the form and breakage the
    // row gives: its option and value, and the text the run names it by. The servers live in
    // the test's members until the row ends.
    bool nameDown(const QString &down, QString *value, QString *shown)
    {
        const quint16 port = TestServer::freePort();
        if (down == "ftp") {
            *value = QString::fromLatin1("ftp://127.0.0.1:%1/repo").arg(port);
        } else if (down == "tls") {
            QString cert;
            QString key;
            if (!makeCertificate(m_dir->path(), &cert, &key) || !writeRepository(path("tls/repo")))
                return false;
            m_down = std::make_unique<HttpTestServer>();
            if (!m_down->start(path("tls"), cert, key, port))
                return false;
            *value = QString::fromLatin1("https://127.0.0.1:%1/files/repo").arg(port);
        } else if (down == "file" || down == "path") {
            // A folder whose description is no XML.
            writeFile(path("damaged/Updates.xml"), "not a description\n");
            *value = down == "file" ? QUrl::fromLocalFile(path("damaged")).toString() : path("damaged");
        } else if (down == "compressed") {
            writeFile(path("damaged.zip"), "PK not an archive\n");
            *value = path("damaged.zip");
        } else {
            m_down = std::make_unique<HttpTestServer>();
            if (!serveDown(down, port, &m_down, &m_silent))
                return false;
            *value = QString::fromLatin1("http://127.0.0.1:%1/files/repo").arg(port);
        }
        *shown = *value;
        return true;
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
    void cleanup()
    {
        m_down.reset();
        m_silent.close();
    }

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
        QVERIFY2(named(result, "Updates", url) == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", port) == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("1.0.0"));
        QVERIFY(QFileInfo(tool()).isExecutable());

        // Nothing readable answers the maintenance tool: that is no "no updates".
        result = run(tool(), { "check-updates" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Updates", url) == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", port) == 1, qPrintable(result.output));
        QVERIFY2(!result.output.contains("There are currently no updates available."), qPrintable(result.output));
        QVERIFY2(!result.output.contains("No package sources set"), qPrintable(result.output));
        QVERIFY2(!result.output.contains("\\\""), qPrintable(result.output));
        result = run(tool(), { "update", "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Updates", url) == 1, qPrintable(result.output));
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
        QVERIFY2(named(result, "Updates", url) == 1, qPrintable(result.output));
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
        QVERIFY2(named(result, "Main", url) == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Main", port) == 1, qPrintable(result.output));
        QVERIFY2(!result.output.contains("installed successfully"), qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(path("target/app.txt")));
        QVERIFY(!QFileInfo::exists(path("target/components.xml")));
        QVERIFY(!QFileInfo::exists(tool()));
    }

    void onlineWizardWithoutRepository_data()
    {
        QTest::addColumn<QString>("down");
        QTest::addColumn<bool>("commandLine");
        QTest::newRow("404") << "404" << false;
        QTest::newRow("200, not XML") << "garbage" << false;
        QTest::newRow("404, named on the command line") << "404" << true;
    }

    // The wizard of that installer cannot leave its first page: it ends with 1, and its
    // last line says why. A repository named on the command line counts the same.
    void onlineWizardWithoutRepository()
    {
        QFETCH(QString, down);
        QFETCH(bool, commandLine);
        const quint16 port = TestServer::freePort();
        auto server = std::make_unique<HttpTestServer>();
        QTcpServer silent;
        QVERIFY(serveDown(down, port, &server, &silent));
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/files/repo").arg(port);
        QList<QPair<QString, QString>> configured;
        if (!commandLine)
            configured.append({ "Main", url });
        const QString installer = makeInstaller(configured, { "--online-only" });
        QVERIFY(!installer.isEmpty());
        writeFile(path("walk.qs"), introductionWalk);
        QStringList arguments { "--script", path("walk.qs"), "TargetDir=" + path("target") };
        if (commandLine)
            arguments << "--set-temp-repository" << url;
        const Run result = run(installer, arguments);
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        const QStringList lines = result.output.trimmed().split('\n');
        QVERIFY2(lines.last().contains(down == "404" ? "Network error while downloading '" + url + "/Updates.xml?"
                                                     : QString("Cannot fetch a valid version of Updates.xml from "
                                                               "repository \"Main\": \"Line 1, column 1: Start tag "
                                                               "expected.\"")),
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
        const QString url = server.url("/files/repo");
        const QString installer = makeInstaller({ { "Updates", url } }, {});
        QVERIFY(!installer.isEmpty());

        Run result = run(installer, { "install", "--root", path("target"), "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Updates", url) == 1, qPrintable(result.output));
        QVERIFY2(warnings(result, "Updates", server.port()) == 1, qPrintable(result.output));
        QVERIFY2(result.output.count("] Warning: ") == 1, qPrintable(result.output));
        result = run(tool(), { "check-updates" });
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Updates", url) == 1, qPrintable(result.output));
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
        QVERIFY2(named(result, "Extra", down) == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("1.0.0"));

        writePackage("2.0.0");
        QVERIFY(writeRepository(path("www/repo")));
        result = run(tool(), { "check-updates" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains("<update name=\"app\" version=\"2.0.0\""), qPrintable(result.output));
        QVERIFY2(named(result, "Extra", down) == 1, qPrintable(result.output));
        QVERIFY2(named(result, "Main", server.url("/files/repo")) == 0, qPrintable(result.output));
        result = run(tool(), { "update", "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(named(result, "Extra", down) == 1, qPrintable(result.output));
        QCOMPARE(readFile(path("target/app.txt")), QByteArray("2.0.0"));

        result = run(installer, { "--root", path("generated"), "--offline-installer-name", "SetupOffline",
            "--accept-licenses", "--confirm-command", "create-offline", "app" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains("Offline generation completed successfully."), qPrintable(result.output));
        QVERIFY2(named(result, "Extra", down) == 1, qPrintable(result.output));
    }

    void commandLineRepository_data()
    {
        QTest::addColumn<bool>("toolRun");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("down");
        QTest::addColumn<bool>("beside");
        const QStringList install { "install" };
        const QStringList createOffline { "create-offline", "app" };
        const QStringList search { "search" };
        const QString setTemp("--set-temp-repository");
        const QString addTemp("--add-temp-repository");
        const QString add("--add-repository");
        const QString compressed("--install-compressed-repository");
        // An online installer whose configuration names no repository, alone with the one
        // named on the command line; beside a good configured one.
        QTest::newRow("installer install, set-temp, closed") << false << install << setTemp << "closed" << false;
        QTest::newRow("installer install, add-temp, 404") << false << install << addTemp << "404" << false;
        QTest::newRow("installer install, add, not XML") << false << install << add << "garbage" << false;
        QTest::newRow("installer install, set-temp, untrusted TLS") << false << install << setTemp << "tls" << false;
        QTest::newRow("installer install, set-temp, damaged file://") << false << install << setTemp << "file"
                                                                      << false;
        QTest::newRow("installer install, add-temp, empty, beside") << false << install << addTemp << "empty" << true;
        QTest::newRow("installer search, set-temp, not XML") << false << search << setTemp << "garbage" << false;
        QTest::newRow("installer search, damaged compressed, beside") << false << search << compressed << "compressed"
                                                                     << true;
        QTest::newRow("installer create-offline, add-temp, closed") << false << createOffline << addTemp << "closed"
                                                                    << false;
        QTest::newRow("installer create-offline --hybrid, set-temp, 404") << false
            << QStringList { "create-offline", "--hybrid", "app" } << setTemp << "404" << false;
        // The maintenance tool of an installation whose installer named no repository, or,
        // beside, of one whose configured repository offers an update.
        QTest::newRow("tool update, set-temp, silent") << true << QStringList { "update" } << setTemp << "silent"
                                                       << false;
        QTest::newRow("tool update app, set-temp, 404") << true << QStringList { "update", "app" } << setTemp << "404"
                                                        << false;
        QTest::newRow("tool install, add, closed") << true << QStringList { "install", "extra" } << add << "closed"
                                                   << false;
        QTest::newRow("tool install, set-temp, damaged plain path") << true << QStringList { "install", "extra" }
                                                                    << setTemp << "path" << false;
        QTest::newRow("tool check-updates, add-temp, closed ftp") << true << QStringList { "check-updates" }
                                                                  << addTemp << "ftp" << false;
        QTest::newRow("tool search, add, empty") << true << search << add << "empty" << false;
        QTest::newRow("tool update, damaged compressed") << true << QStringList { "update" } << compressed
                                                         << "compressed" << false;
        QTest::newRow("tool search, damaged compressed") << true << search << compressed << "compressed" << false;
        QTest::newRow("tool update, add-temp, not XML, beside") << true << QStringList { "update" } << addTemp
                                                                << "garbage" << true;
        QTest::newRow("tool check-updates, add, 404, beside") << true << QStringList { "check-updates" } << add
                                                              << "404" << true;
        QTest::newRow("tool install, add-temp, untrusted TLS, beside") << true << QStringList { "install", "extra" }
                                                                       << addTemp << "tls" << true;
    }

    // A repository named on the command line that cannot be read counts as a configured one:
    // with nothing else to read, every command fails naming it and writes nothing; beside a
    // good configured repository it is warned of once and the run goes on. A damaged
    // compressed repository fails every command.
    void commandLineRepository()
    {
        QFETCH(bool, toolRun);
        QFETCH(QStringList, command);
        QFETCH(QString, option);
        QFETCH(QString, down);
        QFETCH(bool, beside);
        writeExtraPackage();
        QVERIFY(writeRepository(path("www/good")));
        HttpTestServer good;
        QVERIFY(good.start(path("www")));
        QList<QPair<QString, QString>> configured;
        if (beside)
            configured.append({ "Main", good.url("/files/good") });
        const QStringList answers { "--accept-licenses", "--confirm-command" };

        QString program;
        if (toolRun) {
            // The installation comes from an installer that carries its packages.
            const QString installer = makeInstaller(configured, { beside ? "--online-only" : "--offline-only" });
            QVERIFY(!installer.isEmpty());
            const Run installed = run(installer, QStringList { "install", "--root", path("target") } + answers);
            QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
            writePackage("2.0.0");
            QVERIFY(writeRepository(path("www/good")));
            program = tool();
        } else {
            program = makeInstaller(configured, { "--online-only" });
            QVERIFY(!program.isEmpty());
        }
        QMap<QString, QByteArray> before = ArchiveTest::snapshot(path("target"));

        QString value;
        QString shown;
        QVERIFY(nameDown(down, &value, &shown));
        QStringList arguments = QStringList { option, value } + answers;
        if (!toolRun)
            arguments << "--root" << path(command.first() == "install" ? "target" : "generated");
        if (command.first() == "create-offline")
            arguments << "--offline-installer-name" << "SetupOffline";
        const Run result = run(program, arguments + command);

        qsizetype warned = 0;
        for (const QString &line : result.output.split('\n'))
            warned += line.contains("] Warning: ") && line.contains(shown) ? 1 : 0;
        const bool fails = !beside || down == "compressed";
        if (!fails) {
            QVERIFY2(result.exitCode == 0, qPrintable(result.output));
            QVERIFY2(warned == 1, qPrintable(result.output));
            if (toolRun && command.first() == "update")
                QCOMPARE(readFile(path("target/app.txt")), QByteArray("2.0.0"));
            return;
        }
        QVERIFY2(result.exitCode == 1, qPrintable(result.output));
        QVERIFY2(warned == 1, qPrintable(result.output));
        for (const char *untrue : { "No updates available.", "There are currently no updates available.",
                 "No components available", "not found", "successfully", "No package sources set" }) {
            QVERIFY2(!result.output.contains(QLatin1String(untrue)), qPrintable(result.output));
        }
        // Each run adds to the log; what the run was told to keep, it keeps.
        QMap<QString, QByteArray> after = ArchiveTest::snapshot(path("target"));
        after.remove("InstallationLog.txt");
        before.remove("InstallationLog.txt");
        if (option == "--add-repository") {
            for (const QString &kept : { QString("network.xml"), QString("Maintenance.ini") }) {
                after.remove(kept);
                before.remove(kept);
            }
        }
        QStringList changed;
        for (const QString &name : after.keys() + before.keys()) {
            if (after.value(name) != before.value(name) && !changed.contains(name))
                changed.append(name);
        }
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(' ') + '\n' + result.output));
        QVERIFY(!QFileInfo::exists(path("generated")));
    }

    void addedRepositoryKept_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("install") << QStringList { "install", "extra" } << QByteArray("2.0.0") << 0;
        QTest::newRow("update") << QStringList { "update" } << QByteArray("2.0.0") << 0;
        QTest::newRow("update, nothing to update") << QStringList { "update" } << QByteArray("1.0.0") << 3;
        QTest::newRow("check-updates") << QStringList { "check-updates" } << QByteArray("2.0.0") << 0;
        QTest::newRow("search") << QStringList { "search" } << QByteArray("2.0.0") << 0;
    }

    // The installation of an installer that named no repository keeps one added with
    // --add-repository for its later runs, whatever command added it.
    void addedRepositoryKept()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, offered);
        QFETCH(int, exitCode);
        writeExtraPackage();
        const QString installer = makeInstaller({}, { "--offline-only" });
        QVERIFY(!installer.isEmpty());
        const QStringList answers { "--accept-licenses", "--confirm-command" };
        Run result = run(installer, QStringList { "install", "--root", path("target") } + answers);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        writePackage(offered);
        QVERIFY(writeRepository(path("www/good")));
        HttpTestServer good;
        QVERIFY(good.start(path("www")));

        result = run(tool(), QStringList { "--add-repository", good.url("/files/good") } + answers + command);
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.output));
        result = run(tool(), { "search", "extra" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains("<package name=\"extra\""), qPrintable(result.output));
    }

    void compressedRepository_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("command");
        QTest::newRow("install, same packages as the configured repository") << true
            << QStringList { "install", "extra" };
        QTest::newRow("install, no configured repository") << false << QStringList { "install", "extra" };
        QTest::newRow("search, no configured repository") << false << QStringList { "search", "extra" };
    }

    // A good compressed repository is read by install and search alike, also when it holds
    // the very repository the installation is configured with.
    void compressedRepository()
    {
        QFETCH(bool, configured);
        QFETCH(QStringList, command);
        writeExtraPackage();
        QVERIFY(writeRepository(path("www/good")));
        HttpTestServer good;
        QVERIFY(good.start(path("www")));
        QList<QPair<QString, QString>> repositories;
        if (configured)
            repositories.append({ "Main", good.url("/files/good") });
        const QString installer = makeInstaller(repositories, { configured ? "--online-only" : "--offline-only" });
        QVERIFY(!installer.isEmpty());
        const QStringList answers { "--accept-licenses", "--confirm-command" };
        Run result = run(installer, QStringList { "install", "--root", path("target") } + answers);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QProcess zip;
        zip.setWorkingDirectory(path("www/good"));
        zip.start("bsdtar", { "-a", "-cf", path("good.zip"), "." });
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);

        result = run(tool(), QStringList { "--install-compressed-repository", path("good.zip") } + answers + command);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY2(!result.output.contains("] Warning: "), qPrintable(result.output));
        if (command.first() == "install")
            QCOMPARE(readFile(path("target/extra.txt")), QByteArray("extra"));
        else
            QVERIFY2(result.output.contains("<package name=\"extra\""), qPrintable(result.output));
    }
};

QTEST_GUILESS_MAIN(tst_UnreachableRepository)

#include "tst_unreachablerepository.moc"
