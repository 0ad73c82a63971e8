#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "testservers.h"

#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

// With --verbose the page that installs shows its details and stays until Next.
const QByteArray finishedNext = "installer.installationFinished.connect(function() { gui.clickButton(buttons.NextButton); });\n"
    "    installer.uninstallationFinished.connect(function() { gui.clickButton(buttons.NextButton); });";

const QByteArray installScript = WizardWalk::install(finishedNext);

// The maintenance tool: the mode's radio button, then the selection the step asks for.
QByteArray toolScript(const char *radioButton, const QByteArray &selection)
{
    return WizardWalk::controller(finishedNext) + WizardWalk::finishing() + R"(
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

// A component of many small files, as a product's translations: what costs per
// file through the helper shows in its add and its removal.
constexpr int ManyDirectories = 20;
constexpr int FilesPerDirectory = 50;

QByteArray manyFilesContent(int index, const QByteArray &release)
{
    return "small file " + QByteArray::number(index) + release + '\n';
}

bool addManyFilesPackage(const QString &packages, const QByteArray &version = "1.0.0-1",
    const QByteArray &release = QByteArray())
{
    const QString package = packages + "/org.orvo.sample.small";
    if (!writeFile(package + "/meta/package.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Package>
    <DisplayName>Sample translations</DisplayName>
    <Description>Many small files.</Description>
    <Version>)" + version + R"(</Version>
    <ReleaseDate>2026-12-01</ReleaseDate>
    <Dependencies>org.orvo.sample.core</Dependencies>
</Package>
)")) {
        return false;
    }
    for (int d = 0; d < ManyDirectories; ++d) {
        for (int f = 0; f < FilesPerDirectory; ++f) {
            if (!writeFile(package + QStringLiteral("/data/small/d%1/f%2.txt").arg(d, 2, 10, QLatin1Char('0')).arg(f),
                    manyFilesContent(d * FilesPerDirectory + f, release))) {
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

    // The sample published on a web server of the test's, its online installer, the
    // scripts of every step and the sudo rules of a throwaway user: fresh for each test.
    struct Sample
    {
        QTemporaryDir dir;
        ThrowawayUser user;
        TestServer server;
        SudoRule installerRule;
        SudoRule toolRule;
        QString installer;
        QString target;
        QString tool;
        QByteArray firstProgram;
    };
    std::unique_ptr<Sample> m_sample;

    QString path(const QString &relative) const { return m_sample->dir.filePath(relative); }

    UserRun runAs(const ThrowawayUser &user, const QString &program, const QStringList &arguments,
        const std::function<void()> &whileRunning = {})
    {
        return runAsUser(user, m_sample->dir.path(), program,
            arguments + QStringList { QLatin1String("--verbose") }, whileRunning);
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
            { "-p", path("packages"), path("www/repo") }, m_sample->dir.path());
    }

    void prepare()
    {
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
        if (!SudoRule::available() || QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QLatin1String("useradd")).isEmpty()) {
            QSKIP("sudo, setpriv and useradd are needed");
        }
        m_sample = std::make_unique<Sample>();
        QTemporaryDir &dir = m_sample->dir;
        ThrowawayUser &user = m_sample->user;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7555)));
        QVERIFY2(user.create(), "cannot create a user for the test");

        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        QVERIFY(ArchiveTest::run("cp", { "-R", source + "/packages", path("packages") }, dir.path()));
        QVERIFY(addManyFilesPackage(path("packages")));
        m_sample->firstProgram = readFile(path("packages/org.orvo.sample.core/data/bin/orvo-sample"));
        QVERIFY(publish("1.0.0-1", m_sample->firstProgram));
        // A plain static web server, as a publisher would put the repository up.
        TestServer &server = m_sample->server;
        const quint16 port = TestServer::freePort();
        QVERIFY(server.startProgram(QStringLiteral("/usr/bin/python3"), { "-m", "http.server", "--bind",
            "127.0.0.1", "--directory", path("www"), QString::number(port) }, port));
        QByteArray config = readFile(source + "/config/config.xml");
        config.replace("</Installer>", "<RemoteRepositories><Repository><Url>" + QStringLiteral("http://127.0.0.1:%1/repo").arg(port).toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>");
        QVERIFY(writeFile(path("config/config.xml"), config));
        QVERIFY(ArchiveTest::run(buildProgram("packforge"), { "-c", path("config/config.xml"),
            "-p", path("packages"), "--online-only", path("Online") }, dir.path()));
        m_sample->installer = path("Online.app/Contents/MacOS/Online");

        QVERIFY(writeFile(path("install.qs"), installScript));
        QVERIFY(writeFile(path("update.qs"), toolScript("UpdaterRadioButton", "page.selectAll();")));
        QVERIFY(writeFile(path("add.qs"), toolScript("PackageManagerRadioButton",
            "page.selectComponent(\"org.orvo.sample.docs\"); page.selectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("drop.qs"), toolScript("PackageManagerRadioButton",
            "page.deselectComponent(\"org.orvo.sample.docs\"); page.deselectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("addsmall.qs"), toolScript("PackageManagerRadioButton",
            "page.selectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("remove.qs"), toolScript("UninstallerRadioButton", "")));
        QVERIFY(makeUserFolders(dir.path(), user.uid));
        QVERIFY(QDir().mkpath(path("root/opt")));
        m_sample->target = path("root/opt/orvo-sample");
        m_sample->tool = m_sample->target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance";
        QVERIFY(writeFile(path("installsmall.qs"), QByteArray(installScript).replace(
            "ComponentSelectionPageCallback = function() {",
            "ComponentSelectionPageCallback = function() {\n"
            "    gui.currentPageWidget().selectComponent(\"org.orvo.sample.small\");")));
        QVERIFY(writeFile(path("adddocs.qs"), toolScript("PackageManagerRadioButton",
            "page.selectComponent(\"org.orvo.sample.docs\");")));
        QVERIFY2(m_sample->installerRule.allow(user.name(), m_sample->installer),
            "cannot install a sudo rule for the installer");
        QVERIFY2(m_sample->toolRule.allow(user.name(), m_sample->tool),
            "cannot install a sudo rule for the maintenance tool");
    }

    // A clean end, nothing of the user's in the target, nothing of root's in the
    // user's home, and no line of the toolkit's about a fault (a file looked at that
    // the user cannot see, a socket used from a thread it does not belong to). A
    // failed step's output is logged whole: a failure message is cut short.
    bool clean(const UserRun &run) const
    {
        const QStringList warnings = toolkitWarnings(run.output);
        const QStringList roots = rootsInHome();
        const bool clean = run.exitCode == 0 && warnings.isEmpty()
            && ownedBy(path("root"), m_sample->user.uid).isEmpty() && roots.isEmpty();
        if (!clean) {
            qInfo().noquote() << run.output;
            qInfo().noquote() << "Toolkit lines:" << warnings.mid(0, 5) << "of" << warnings.size();
            qInfo().noquote() << "Root's in the home:" << roots;
        }
        return clean;
    }

private slots:
    void installUpdateAddRemoveAsUser()
    {
        prepare();
        if (QTest::currentTestFailed())
            return;
        const ThrowawayUser &user = m_sample->user;
        const QString &installer = m_sample->installer;
        const QString &target = m_sample->target;
        const QString &tool = m_sample->tool;
        const QByteArray &firstProgram = m_sample->firstProgram;
        const QString program = target + "/bin/orvo-sample";
        const QString readme = target + "/share/doc/README.txt";
        const auto step = [this](const UserRun &run) { return clean(run); };
        const QString manyFiles = target + "/small";
        const QString lastOfMany = manyFiles + QStringLiteral("/d%1/f%2.txt").arg(ManyDirectories - 1)
            .arg(FilesPerDirectory - 1);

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
        QVERIFY2(!QFileInfo::exists(target + "/components.xml.aside"),
            qPrintable(entriesBelow(target + "/components.xml.aside").join(QLatin1Char('\n'))));
        QCOMPARE(readFile(program), secondProgram);
        QCOMPARE(QFileInfo(program).ownerId(), 0u);
        QVERIFY2(readFile(target + "/components.xml").contains("1.0.0-2"), qPrintable(updated.output));

        const UserRun added = runAs(user, tool, { "--script", path("add.qs") });
        QVERIFY2(step(added), failed);
        QVERIFY2(QFileInfo::exists(readme), qPrintable(added.output));
        QCOMPARE(QFileInfo(readme).ownerId(), 0u);
        QVERIFY2(QFileInfo::exists(lastOfMany), qPrintable(added.output));

        // A repository the user adds on the command line is kept by the installation,
        // written through the helper.
        const QString kept = QUrl::fromLocalFile(path("www/repo")).toString();
        const UserRun dropped = runAs(user, tool, { "--add-repository", kept, "--script", path("drop.qs") });
        QVERIFY2(step(dropped), failed);
        QVERIFY2(readFile(target + "/network.xml").contains("<Host>" + kept.toUtf8() + "</Host>"),
            qPrintable(dropped.output));
        QCOMPARE(QFileInfo(target + "/network.xml").ownerId(), 0u);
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

    // The helper killed or stopped right after an update's work, as the maintenance
    // tool is to be written: the update fails with the lost helper's one text, last,
    // and never says it finished; with a helper again, the next run finishes what the
    // update left and removes the installation whole.
    void helperLostAfterUpdate_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("stopped") << int(SIGSTOP);
    }

    void helperLostAfterUpdate()
    {
        QFETCH(int, signal);
        prepare();
        if (QTest::currentTestFailed())
            return;
        const ThrowawayUser &user = m_sample->user;
        const QString &target = m_sample->target;
        const QString &tool = m_sample->tool;
        const char *const failed = "the run failed, hung, warned or left something of the user's or "
                                   "of root's; its output is above";
        QVERIFY2(clean(runAs(user, m_sample->installer, { "--script", path("install.qs"),
            "TestTarget=" + target })), failed);
        const QByteArray secondProgram = m_sample->firstProgram + "\n# second release\n";
        QVERIFY(publish("1.0.0-2", secondProgram));

        // After the work the script waits in a program of its own until the test lets it go.
        const QString moment = path("moment");
        QVERIFY(QDir().mkpath(moment));
        QVERIFY(QFile::setPermissions(moment, QFileDevice::Permissions(0x7777)));
        const QByteArray folder = QFile::encodeName(moment);
        QVERIFY(writeFile(path("holdupdate.qs"), toolScript("UpdaterRadioButton", "page.selectAll();").replace(
            "function Controller() {\n", "function Controller() {\n"
            "    installer.titleMessageChanged.connect(function(title) {\n"
            "        if (title == \"Creating Maintenance Tool\")\n"
            "            installer.execute(\"/bin/sh\", [\"-c\", \"touch " + folder + "/ready; while [ ! -e "
            + folder + "/go ]; do sleep 0.05; done\"]);\n"
            "    });\n")));
        qint64 helper = -1;
        // The sudo above a stopped helper stops with it: woken once the helper is gone, it
        // ends, and the user can go.
        const auto endHelper = [&helper, &tool] {
            if (helper > 0)
                ::kill(pid_t(helper), SIGKILL);
            helper = -1;
            for (const qint64 pid : processesWith(QFile::encodeName(tool)))
                ::kill(pid_t(pid), SIGCONT);
        };
        const auto cleanup = qScopeGuard([&endHelper, &moment] {
            writeFile(moment + "/go", QByteArray());
            endHelper();
        });
        const UserRun lost = runAs(user, tool, { "--script", path("holdupdate.qs") }, [&] {
            if (helper > 0 || !QFileInfo::exists(moment + "/ready"))
                return;
            helper = helperOf(tool);
            if (helper > 0) {
                ::kill(pid_t(helper), signal);
                writeFile(moment + "/go", QByteArray());
            }
        });
        QVERIFY2(helper > 0, qPrintable("the update never came to write the maintenance tool\n" + lost.output));
        QVERIFY2(lost.exitCode == 1, qPrintable(QString::number(lost.exitCode) + '\n' + lost.output.right(3000)));
        QVERIFY2(lost.output.trimmed().split(QLatin1Char('\n')).last().contains(
                     QLatin1String("The privileged helper stopped answering.")), qPrintable(lost.output.right(3000)));
        for (const char *wrong : { "Update finished!", "successfully", "Error writing Maintenance Tool" })
            QVERIFY2(!lost.output.contains(QLatin1String(wrong)), qPrintable(lost.output.right(3000)));
        QVERIFY2(rootsInHome().isEmpty(), qPrintable(rootsInHome().join(QLatin1Char('\n'))));
        endHelper();
        QCOMPARE(readFile(target + "/bin/orvo-sample"), secondProgram);

        QVERIFY2(clean(runAs(user, tool, { "--script", path("remove.qs") })), failed);
        QVERIFY2(!QFileInfo::exists(target), qPrintable(entriesBelow(target).join(QLatin1Char('\n'))));
    }

    // The client of an update of the many files is killed while the earlier version
    // is in the set-aside folder, which the user cannot look into; the next run puts
    // every file back, in every subfolder, before its own work.
    void cutUpdateIsPutBack_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("add a component") << "adddocs.qs";
        QTest::newRow("remove everything") << "remove.qs";
    }

    void cutUpdateIsPutBack()
    {
        QFETCH(QString, next);
        prepare();
        if (QTest::currentTestFailed())
            return;
        const ThrowawayUser &user = m_sample->user;
        const QString &target = m_sample->target;
        const QString &tool = m_sample->tool;
        const QString aside = target + "/components.xml.aside";
        const char *const failed = "the run failed, hung, warned or left something of the user's or "
                                   "of root's; its output is above";
        QVERIFY2(clean(runAs(user, m_sample->installer, { "--script", path("installsmall.qs"),
            "TestTarget=" + target })), failed);
        constexpr int ManyFiles = ManyDirectories * FilesPerDirectory;
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/small/d00/f0.txt")));

        QVERIFY(addManyFilesPackage(path("packages"), "1.0.0-2", " second release"));
        QVERIFY(publish("1.0.0-1", m_sample->firstProgram));
        qint64 client = -1;
        const UserRun cut = runAs(user, tool, { "--script", path("update.qs") }, [&] {
            if (client > 0 || !QFileInfo::exists(aside))
                return;
            int files = 0;
            for (const QString &entry : entriesBelow(aside))
                files += QFileInfo(entry).isFile() && entry.contains("/small/") ? 1 : 0;
            if (files < ManyFiles)
                return;
            for (const qint64 pid : processesWith(QFile::encodeName(tool))) {
                if (!commandLineOf(pid).contains("--start-server")) {
                    client = pid;
                    ::kill(pid_t(pid), SIGKILL);
                }
            }
        });
        QVERIFY2(client > 0, qPrintable("the update ended before its client was killed\n" + cut.output));
        QVERIFY2(cut.exitCode != 0, qPrintable(cut.output));

        const UserRun after = runAs(user, tool, { "--script", path(next) });
        QVERIFY2(clean(after), failed);
        QVERIFY2(!QFileInfo::exists(aside), qPrintable(entriesBelow(aside).join(QLatin1Char('\n'))));
        if (next == QLatin1String("remove.qs")) {
            QVERIFY2(!QFileInfo::exists(target), qPrintable(entriesBelow(target).join(QLatin1Char('\n'))));
            return;
        }
        // The version listed is the one on disk, whole.
        static const QRegularExpression listed(QStringLiteral(
            "org\\.orvo\\.sample\\.small</Name>.*?<Version>([^<]*)</Version>"),
            QRegularExpression::DotMatchesEverythingOption);
        const QString version = listed.match(QString::fromUtf8(readFile(target + "/components.xml"))).captured(1);
        QVERIFY2(!version.isEmpty(), qPrintable(after.output));
        const QByteArray release = version == QLatin1String("1.0.0-2") ? " second release" : "";
        QStringList wrong;
        for (int d = 0; d < ManyDirectories; ++d) {
            for (int f = 0; f < FilesPerDirectory; ++f) {
                const QString file = target + QStringLiteral("/small/d%1/f%2.txt").arg(d, 2, 10, QLatin1Char('0')).arg(f);
                if (readFile(file) != manyFilesContent(d * FilesPerDirectory + f, release))
                    wrong.append(file);
            }
        }
        if (!wrong.isEmpty())
            qInfo().noquote() << cut.output << after.output;
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 of %2 files of %3 are missing or wrong, "
            "as %4; the runs' output is above").arg(wrong.size()).arg(ManyFiles).arg(version, wrong.value(0))));
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedOnline)

#include "tst_elevatedonline.moc"
