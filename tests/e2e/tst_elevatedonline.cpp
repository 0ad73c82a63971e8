#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "testservers.h"

#include <QtTest/QtTest>

#include <csignal>
#include <functional>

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

// A component of many small files, as a product's translations: what costs per
// file through the helper shows in its add and its removal.
constexpr int ManyDirectories = 20;
constexpr int FilesPerDirectory = 50;

bool addManyFilesPackage(const QString &packages)
{
    const QString package = packages + "/org.orvo.sample.small";
    if (!writeFile(package + "/meta/package.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Package>
    <DisplayName>Sample translations</DisplayName>
    <Description>Many small files.</Description>
    <Version>1.0.0-1</Version>
    <ReleaseDate>2026-12-01</ReleaseDate>
    <Dependencies>org.orvo.sample.core</Dependencies>
</Package>
)")) {
        return false;
    }
    for (int d = 0; d < ManyDirectories; ++d) {
        for (int f = 0; f < FilesPerDirectory; ++f) {
            if (!writeFile(package + QStringLiteral("/data/small/d%1/f%2.txt").arg(d, 2, 10, QLatin1Char('0')).arg(f),
                    QByteArray("small file ") + QByteArray::number(d * FilesPerDirectory + f) + '\n')) {
                return false;
            }
        }
    }
    return true;
}

// Lines the toolkit writes for a fault (a file looked at that the user cannot see,
// a socket used from the wrong thread) and any critical line.
QStringList toolkitWarnings(const QString &output)
{
    static const QRegularExpression line(QStringLiteral(
        "^.*(stat\\(\\) failed|QSocketNotifier|Critical: |(Warning|Critical): Q[A-Za-z]+(::|: )).*$"),
        QRegularExpression::MultilineOption);
    QStringList found;
    for (auto it = line.globalMatch(output); it.hasNext();)
        found.append(it.next().captured(0));
    return found;
}

// Every entry below directory, for a message.
QStringList entriesBelow(const QString &directory)
{
    QStringList found;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// The helper that serves program: started by sudo, it runs program itself.
qint64 helperOf(const QString &program)
{
    const QByteArray name = QFile::encodeName(program);
    for (const qint64 pid : processesWith("--start-server")) {
        const QByteArray commandLine = commandLineOf(pid);
        if (commandLine.startsWith(name + '\0'))
            return pid;
    }
    return -1;
}

} // namespace

// An ordinary user installs the sample from an HTTP repository into a directory only
// root may write, through the helper started with "sudo -n"; then, with the
// maintenance tool's wizard, updates a package published anew, adds a component,
// removes them and removes everything; then adds one again and loses the helper
// midway, and removes everything after that. Archives come from the download cache here, not
// from the installer's payload, and are unpacked on the runner's pool threads.
class tst_ElevatedOnline : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    UserRun runAs(const ThrowawayUser &user, const QString &program, const QStringList &arguments,
        const std::function<void()> &whileRunning = {})
    {
        return runAsUser(user, path("home"), program, arguments + QStringList { QLatin1String("--verbose") },
            whileRunning);
    }

    // What root made in the user's home; the download cache is judged on its own.
    QStringList rootsInHome() const
    {
        QStringList found = ownedBy(path("home"), 0);
        found.removeIf([this](const QString &entry) { return entry.startsWith(path("home/.cache")); });
        return found;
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
        QVERIFY(addManyFilesPackage(path("packages")));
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
            "page.selectComponent(\"org.orvo.sample.docs\"); page.selectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("drop.qs"), toolScript("PackageManagerRadioButton",
            "page.deselectComponent(\"org.orvo.sample.docs\"); page.deselectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("addsmall.qs"), toolScript("PackageManagerRadioButton",
            "page.selectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("remove.qs"), toolScript("UninstallerRadioButton", "")));
        QVERIFY(QDir().mkpath(path("home")));
        QVERIFY(chownTree(path("home"), user.uid));
        QVERIFY(QDir().mkpath(path("root/opt")));
        const QString target = path("root/opt/orvo-sample");
        const QString tool = target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance";
        const QString program = target + "/bin/orvo-sample";
        const QString readme = target + "/share/doc/README.txt";
        const QString manyFiles = target + "/small";
        const QString lastOfMany = manyFiles + QStringLiteral("/d%1/f%2.txt").arg(ManyDirectories - 1)
            .arg(FilesPerDirectory - 1);

        SudoRule installerRule;
        SudoRule toolRule;
        QVERIFY2(installerRule.allow(user.name(), installer), "cannot install a sudo rule for the installer");
        QVERIFY2(toolRule.allow(user.name(), tool), "cannot install a sudo rule for the maintenance tool");

        // Every step: a clean end, nothing of the user's in the target, nothing of root's
        // in the user's home, and no line of the toolkit's about a fault (a file looked
        // at that the user cannot see, a socket used from a thread it does not belong to).
        // A failed step's output is logged whole: a failure message is cut short.
        const auto step = [&](const UserRun &run) {
            const QStringList warnings = toolkitWarnings(run.output);
            const QStringList roots = rootsInHome();
            const bool clean = run.exitCode == 0 && warnings.isEmpty()
                && ownedBy(path("root"), user.uid).isEmpty() && roots.isEmpty();
            if (!clean) {
                qInfo().noquote() << run.output;
                qInfo().noquote() << "Toolkit lines:" << warnings.mid(0, 5) << "of" << warnings.size();
                qInfo().noquote() << "Root's in the home:" << roots;
            }
            return clean;
        };
        const char *const failed = "the run failed, hung, warned or left something of the user's or "
                                   "of root's; its output is above";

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
        QVERIFY2(QFileInfo::exists(lastOfMany), qPrintable(added.output));

        const UserRun dropped = runAs(user, tool, { "--script", path("drop.qs") });
        QVERIFY2(step(dropped), failed);
        QVERIFY2(!QFileInfo::exists(readme), qPrintable(dropped.output));
        QVERIFY2(!QFileInfo::exists(manyFiles), qPrintable(dropped.output));
        QCOMPARE(readFile(program), secondProgram);

        // The helper is lost while it extracts: the run fails, and what the helper wrote
        // stays root's; the removal that follows, with a working helper, must find all of it.
        qint64 helper = -1;
        int extractedBeforeLoss = -1;
        const UserRun cut = runAs(user, tool, { "--script", path("addsmall.qs") }, [&] {
            if (helper > 0 || !QFileInfo::exists(manyFiles))
                return;
            helper = helperOf(tool);
            if (helper > 0) {
                ::kill(pid_t(helper), SIGKILL);
                extractedBeforeLoss = int(entriesBelow(manyFiles).size());
            }
        });
        QVERIFY2(helper > 0, qPrintable(cut.output));
        QVERIFY2(extractedBeforeLoss < ManyDirectories * (FilesPerDirectory + 1),
            "the extraction ended before the helper was lost");
        QVERIFY2(cut.exitCode != 0, qPrintable(cut.output));
        QVERIFY2(rootsInHome().isEmpty(), qPrintable(rootsInHome().join(QLatin1Char('\n'))));

        // Success means nothing of the installation is left; else it is named.
        const UserRun removed = runAs(user, tool, { "--script", path("remove.qs") });
        if (removed.exitCode == 0) {
            QVERIFY2(step(removed), failed);
            QVERIFY2(!QFileInfo::exists(target), qPrintable(entriesBelow(target).join(QLatin1Char('\n'))
                + QLatin1Char('\n') + removed.output));
        } else {
            for (const QString &left : entriesBelow(target))
                QVERIFY2(removed.output.contains(left), qPrintable(left + " is left unnamed\n" + removed.output));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedOnline)

#include "tst_elevatedonline.moc"
