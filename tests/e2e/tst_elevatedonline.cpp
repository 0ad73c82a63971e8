#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "testservers.h"

#include <QtTest/QtTest>

#include <unistd.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

// With --verbose the page that installs shows its details and stays until Next.
const QByteArray commonPages = R"(
function Controller() {
    installer.installationFinished.connect(function() { gui.clickButton(buttons.NextButton); });
    installer.uninstallationFinished.connect(function() { gui.clickButton(buttons.NextButton); });
}
Controller.prototype.LicenseAgreementPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "AcceptLicenseCheckBox").checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";

const QByteArray installScript = commonPages + R"(
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit").text = installer.value("TestTarget");
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ComponentSelectionPageCallback = function() { gui.clickButton(buttons.NextButton); }
)";

// The maintenance tool: the mode's radio button, then the selection the step asks for.
QByteArray toolScript(const char *radioButton, const QByteArray &selection)
{
    return commonPages + R"(
Controller.prototype.IntroductionPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), ")" + QByteArray(radioButton) + R"(").checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ComponentSelectionPageCallback = function() {
    var page = gui.currentPageWidget();
    )" + selection + R"(
    gui.clickButton(buttons.NextButton);
}
)";
}

// The programs of this build, or of another one named by ORVO_TEST_PROGRAM_DIR
// (to see the test fail on an older build).
QString buildProgram(const QString &name)
{
    const QString directory = qEnvironmentVariable("ORVO_TEST_PROGRAM_DIR");
    return directory.isEmpty() ? OnlineRepository::program(name) : directory + QLatin1Char('/') + name;
}

} // namespace

// An ordinary user installs the sample from an HTTP repository into a directory only
// root may write, through the helper started with "sudo -n"; then, with the
// maintenance tool's wizard, updates a package published anew, adds a component,
// removes it and removes everything. Archives come from the download cache here, not
// from the installer's payload, and are unpacked on the runner's pool threads.
class tst_ElevatedOnline : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    UserRun runAs(const ThrowawayUser &user, const QString &program, const QStringList &arguments)
    {
        return runAsUser(user, path("home"), program, arguments + QStringList { QLatin1String("--verbose") });
    }

    bool publish(const QByteArray &coreVersion, const QByteArray &program)
    {
        const QString core = path("packages/org.orvo.sample.core");
        QString package = QString::fromUtf8(readFile(core + "/meta/package.xml"));
        package.replace(QRegularExpression("<Version>[^<]*</Version>"),
            "<Version>" + QString::fromUtf8(coreVersion) + "</Version>");
        if (!writeFile(core + "/meta/package.xml", package.toUtf8()) || !writeFile(core + "/data/bin/orvo-sample", program))
            return false;
        QDir(path("www/repo")).removeRecursively();
        return ArchiveTest::run(buildProgram("repositorygen"),
            { "-p", path("packages"), path("www/repo") }, m_dir.path());
    }

private slots:
    void installUpdateAddRemoveAsUser()
    {
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
        if (!SudoRule::available() || QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QLatin1String("useradd")).isEmpty()) {
            QSKIP("sudo, setpriv and useradd are needed");
        }
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7555)));
        ThrowawayUser user;
        QVERIFY2(user.create(), "cannot create a user for the test");

        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        QVERIFY(ArchiveTest::run("cp", { "-R", source + "/packages", path("packages") }, m_dir.path()));
        const QByteArray firstProgram = readFile(path("packages/org.orvo.sample.core/data/bin/orvo-sample"));
        QVERIFY(publish("1.0.0-1", firstProgram));
        // A plain static web server, as a publisher would put the repository up.
        TestServer server;
        const quint16 port = TestServer::freePort();
        QVERIFY(server.startProgram(QStringLiteral("/usr/bin/python3"), { "-m", "http.server", "--bind",
            "127.0.0.1", "--directory", path("www"), QString::number(port) }, port));
        QByteArray config = readFile(source + "/config/config.xml");
        config.replace("</Installer>", "<RemoteRepositories><Repository><Url>" + QStringLiteral("http://127.0.0.1:%1/repo").arg(port).toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>");
        QVERIFY(writeFile(path("config/config.xml"), config));
        QVERIFY(ArchiveTest::run(buildProgram("packforge"), { "-c", path("config/config.xml"),
            "-p", path("packages"), "--online-only", path("Online") }, m_dir.path()));
        const QString installer = path("Online.app/Contents/MacOS/Online");

        QVERIFY(writeFile(path("install.qs"), installScript));
        QVERIFY(writeFile(path("update.qs"), toolScript("UpdaterRadioButton", "page.selectAll();")));
        QVERIFY(writeFile(path("add.qs"), toolScript("PackageManagerRadioButton",
            "page.selectComponent(\"org.orvo.sample.docs\");")));
        QVERIFY(writeFile(path("drop.qs"), toolScript("PackageManagerRadioButton",
            "page.deselectComponent(\"org.orvo.sample.docs\");")));
        QVERIFY(writeFile(path("remove.qs"), toolScript("UninstallerRadioButton", "")));
        QVERIFY(QDir().mkpath(path("home")));
        QVERIFY(chownTree(path("home"), user.uid));
        QVERIFY(QDir().mkpath(path("root/opt")));
        const QString target = path("root/opt/orvo-sample");
        const QString tool = target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance";
        const QString program = target + "/bin/orvo-sample";
        const QString readme = target + "/share/doc/README.txt";

        SudoRule installerRule;
        SudoRule toolRule;
        QVERIFY2(installerRule.allow(user.name(), installer), "cannot install a sudo rule for the installer");
        QVERIFY2(toolRule.allow(user.name(), tool), "cannot install a sudo rule for the maintenance tool");

        // Every step: a clean end, nothing of the user's in the target, no socket
        // used from a thread it does not belong to.
        // A failed step's output is logged whole: a failure message is cut short.
        const auto step = [&](const UserRun &run) {
            const bool clean = run.exitCode == 0 && !run.output.contains(QLatin1String("QSocketNotifier"))
                && ownedBy(path("root"), user.uid).isEmpty();
            if (!clean)
                qInfo().noquote() << run.output;
            return clean;
        };
        const char *const failed = "the run failed, hung or left something of the user's; its output is above";

        const UserRun installed = runAs(user, installer, { "--script", path("install.qs"), "TestTarget=" + target });
        QVERIFY2(step(installed), failed);
        QCOMPARE(readFile(program), firstProgram);
        QCOMPARE(QFileInfo(program).ownerId(), 0u);
        QVERIFY(QFileInfo(tool).isExecutable());
        QVERIFY2(!QFileInfo::exists(readme), "a component that is not a default was installed");

        const QByteArray secondProgram = firstProgram + "\n# second release\n";
        QVERIFY(publish("1.0.0-2", secondProgram));
        const UserRun updated = runAs(user, tool, { "--script", path("update.qs") });
        QVERIFY2(step(updated), failed);
        QCOMPARE(readFile(program), secondProgram);
        QCOMPARE(QFileInfo(program).ownerId(), 0u);
        QVERIFY2(readFile(target + "/components.xml").contains("1.0.0-2"), qPrintable(updated.output));

        const UserRun added = runAs(user, tool, { "--script", path("add.qs") });
        QVERIFY2(step(added), failed);
        QVERIFY2(QFileInfo::exists(readme), qPrintable(added.output));
        QCOMPARE(QFileInfo(readme).ownerId(), 0u);

        const UserRun dropped = runAs(user, tool, { "--script", path("drop.qs") });
        QVERIFY2(step(dropped), failed);
        QVERIFY2(!QFileInfo::exists(readme), qPrintable(dropped.output));
        QCOMPARE(readFile(program), secondProgram);

        const UserRun removed = runAs(user, tool, { "--script", path("remove.qs") });
        QVERIFY2(step(removed), failed);
        QVERIFY2(!QFileInfo::exists(target), qPrintable(removed.output));
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedOnline)

#include "tst_elevatedonline.moc"
