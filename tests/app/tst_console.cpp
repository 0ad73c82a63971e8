/*
 * Starts the built program as a child process and checks what its user would get: the exit code,
 * the two output streams and the files left on disk. Before each test a fresh temporary folder is
 * filled with a home, a tmp and the packages A and B; helpers turn those into installers,
 * repositories or maintenance tools, and others run them, either over pipes or on a pseudo
 * terminal. Paths hang on that folder, so nothing carries over from one test to the next but a
 * serial number. Packages and configuration must be written before the helper that packs them is
 * called. Slots ending in _data fill the table whose rows the slot of the same name fetches. The
 * parsing of package filters is the exception: it is called directly inside the test process.
 */
#include <QtTest/QtTest>

#include "apptestutils.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "commandlineinterface.h"
#include "fileutils.h"
#include "localpackagehub.h"

#include "logrecorder.h"
#include "ownedentries.h"
#include "testservers.h"

#include <QtCore/QXmlStreamReader>
#include <QtNetwork/QTcpServer>

#include <memory>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tessel;

namespace {

// Result of a process whose two output streams are kept apart. Tests that compare exitCode with a
// real code also catch a run that timed out or crashed, since the default value stays in place
// then.
struct Run
{
    // An exit status on Unix lies between 0 and 255, so -1 cannot be mistaken for one; it stands
    // for "did not end normally in time".
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Standard output comes first as a whole, then standard error, so the order of lines between
    // the two streams is lost. Tests that care which stream a text went to look at out or err
    // instead.
    QString log() const { return QString::fromLocal8Bit(out + err); }
};

// The names of the packages of one XML listing on standard output; empty with ok false
// when the output is anything but that one document.
QStringList listedNames(const QByteArray &out, const QString &root, bool *ok)
{
    // A log line printed before the XML makes the first read fail and clears ok, as does another
    // root element. Names gathered before a later error are still returned, so a caller has to
    // look at ok as well as at the list.
    QXmlStreamReader reader(out);
    QStringList names;
    *ok = reader.readNextStartElement() && reader.name() == root;
    // The loop ends when the reader meets the end tag of the root, as no further start element
    // follows at this level; a parse error ends it too and is told apart by hasError() below.
    while (*ok && reader.readNextStartElement()) {
        names.append(reader.attributes().value(QLatin1String("name")).toString());
        // Moves past the end of this package. Without it the next readNextStartElement() would
        // stop at the package's own end tag, or step into a child element, and the listing would
        // seem to end after one name or contain wrong ones.
        reader.skipCurrentElement();
    }
    // The rest of the output is read up to its end, so that anything but white space after the
    // closing root tag, such as a stray log line, becomes a reader error and clears ok.
    while (*ok && !reader.atEnd())
        reader.readNext();
    *ok = *ok && !reader.hasError();
    return names;
}

// Result of a run on a pseudo terminal, where standard output and standard error arrive as one
// stream. After a run either exitCode or signal is set, depending on how the process ended; if no
// process could be forked, both keep their defaults.
struct TerminalRun
{
    int exitCode = -1;
    int signal = 0;
    // Set once keys holding Ctrl-C have been written to the terminal in full. Tests check it
    // first, because a program that ended before the awaited text appeared would otherwise look
    // like an interrupted one.
    bool interrupted = false;
    QByteArray output;
};

// What a user types once the output shows a text.
struct Typing
{
    // Searched for in the whole output so far rather than in the latest piece, so a text that
    // arrives split over two reads is still found.
    QByteArray after;
    // Sent as raw bytes. The Enter key is "\r", which a terminal in its usual mode hands to the
    // program as a line end.
    QByteArray keys;
};

// Runs the program on a pseudo terminal, as a user at a console does, typing as told; Ctrl-C
// ("\x03") makes the terminal send SIGINT to the program.
TerminalRun runOnTerminal(const QString &program, const QStringList &arguments, const QStringList &environment,
    QList<Typing> typing = {})
{
    // Owns the encoded bytes that argv and envp point into. It must stay alive and unchanged from
    // the moment the pointers are taken until the child has called execve().
    QByteArrayList store { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        store.append(argument.toLocal8Bit());
    // Marks the border between arguments and environment in the shared list. A program with two
    // arguments gives 3: entries 0 to 2 go to argv, and what is appended afterwards goes to envp.
    const qsizetype argumentCount = store.size();
    for (const QString &entry : environment)
        store.append(entry.toLocal8Bit());
    std::vector<char *> argv;
    std::vector<char *> envp;
    // The pointers are taken in a pass of their own, after the last append. execve() wants
    // writable char pointers, and data() on the non-const element gives one into the store's own
    // copy of the text.
    for (qsizetype i = 0; i < store.size(); ++i)
        (i < argumentCount ? argv : envp).push_back(store[i].data());
    // execve() gets no lengths: a null pointer marks the end of each of the two arrays.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    TerminalRun result;
    int master = -1;
    // The child gets the new terminal as its controlling terminal and as its standard input,
    // output and error. That is why a Ctrl-C byte written to the master side reaches it as SIGINT.
    // The argument arrays are built before the fork, so the child has nothing to allocate.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve() failed. 127 is the code shells use for a command that could not
        // be run, and _exit() leaves out the exit handlers and buffered output the child inherited
        // from the test.
        _exit(127);
    }
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        pollfd fd { master, POLLIN, 0 };
        // Waits at most 200 ms, so the loop gets back to the deadline even when the program prints
        // nothing. A timeout (0) and an interrupted call (-1) both just go round again.
        if (poll(&fd, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        // This is the normal way out of the loop: on Linux, reading the master side fails once the
        // last process has closed the terminal, rather than reporting an end of file.
        if (n <= 0)
            break;
        result.output.append(buffer, n);
        // A loop, because one read may bring the texts of several steps. Steps are taken strictly
        // in order: the text of the second is not looked for until the first was seen, and it then
        // counts even if it had been printed earlier.
        while (!typing.isEmpty() && result.output.contains(typing.first().after)) {
            const QByteArray keys = typing.takeFirst().keys;
            // A partial write does not count as typed, so interrupted stays false for it.
            if (write(master, keys.constData(), size_t(keys.size())) == ssize_t(keys.size()))
                result.interrupted = result.interrupted || keys.contains('\x03');
        }
    }
    int status = 0;
    // A program still running after two minutes is killed here, since waitpid() below would
    // otherwise block for as long as it runs. Such a run then reports SIGKILL in signal.
    if (deadline.hasExpired())
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // Closed only after the child has been waited for: closing the master hangs up the terminal,
    // which would send SIGHUP to a program that is still finishing and change how it ends.
    close(master);
    // Exactly one of the two outcomes is recorded. A program that handles Ctrl-C and leaves by
    // itself has signal 0 and an exit code, while one that SIGINT killed has signal 2 and keeps
    // exitCode -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

// The console commands as users meet them: the real program, made into installers and
// maintenance tools, driven as a process.
class tst_Console : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Product name of the current test, set anew by init(). It goes into config.xml and also into
    // the generated components.xml as the application name, so the two agree.
    QString m_name;

    // Takes relative paths only, as QTemporaryDir::filePath() returns an empty string for an
    // absolute one. A ".." in the path is kept as written, which targetOthersCouldChange() relies
    // on.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString writeFile(const QString &relative, const QByteArray &data)
    {
        // The path of the written file is handed back, so callers can write a file and use its
        // name in one expression.
        return AppTest::writeFile(path(relative), data);
    }
    static QString tool(const char *name)
    {
        // The companion tools packforge and repositorygen are looked for in the directory that
        // holds the program under test.
        return QFileInfo(QStringLiteral(PIVRA_EXECUTABLE)).absolutePath() + QLatin1Char('/') + QLatin1String(name);
    }

    // Lays out one package below packages/ with a single data file named after the package in
    // lower case: "A" gets a.txt holding "A data". Tests therefore look for a.txt or b.txt in a
    // target to see which package was installed. The extra text is inserted as it stands, so it
    // must be complete XML elements.
    void makePackage(const QString &name, const QByteArray &displayName, const QByteArray &extra)
    {
        // Written afresh on each call, so a second call with the same name replaces the package's
        // description, while a repository made earlier keeps the old one until makeRepository() is
        // called again.
        writeFile("packages/" + name + "/meta/package.xml",
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + displayName + "</DisplayName>\n"
            " <Description>The " + name.toUtf8() + " package</Description>\n <Version>1.0.0</Version>\n"
            " <ReleaseDate>2024-05-01</ReleaseDate>\n" + extra + "</Package>\n");
        writeFile("packages/" + name + "/data/" + name.toLower() + ".txt", name.toUtf8() + " data\n");
    }

    // The extra text becomes a child of Installer and must be whole elements; remote() produces
    // such a text for the repositories.
    QByteArray config(const QByteArray &extra) const
    {
        // A name of its own: the single-instance lock is named after it.
        return "<?xml version=\"1.0\"?>\n<Installer>\n <Name>" + m_name.toUtf8() + "</Name>\n <Version>1.0.0</Version>\n"
            " <Title>Console Fixture</Title>\n <Publisher>Vendor</Publisher>\n"
            " <TargetDir>@HomeDir@/ConsoleFixture</TargetDir>\n" + extra + "</Installer>\n";
    }

    // Nothing of a run lands outside the test's folder.
    QProcessEnvironment environment() const
    {
        // The three entries below replace the caller's values, and the rest of the test's own
        // environment is passed on. Tests for which variables such as DISPLAY matter remove or set
        // those themselves.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", path("home"));
        environment.insert("TMPDIR", path("tmp"));
        environment.insert("XDG_CACHE_HOME", path("home/.cache"));
        return environment;
    }

    // The usual form: runs with environment(), so home, temporary files and cache lie below the
    // test's folder. The static overload is for tests that need to change a variable first.
    Run run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray()) const
    {
        return run(environment(), program, arguments, input);
    }

    // Runs a program to its end with the given standard input and collects both streams. It is
    // blocking and cannot react to output; tests that must act during the run handle a QProcess
    // themselves or use runOnTerminal().
    static Run run(const QProcessEnvironment &environment, const QString &program, const QStringList &arguments,
        const QByteArray &input = QByteArray())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.write(input);
        // Gives the program an end of file after the prepared input, so a program that reads more
        // than it was given does not wait until the timeout.
        process.closeWriteChannel();
        Run result;
        // A start that failed, a crash and a run over two minutes all return the untouched Run: -1
        // with empty streams. A process still running at that point is killed by the destructor of
        // QProcess.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // An installer made by packforge from packages/ with the given configuration elements.
    QString makeInstaller(const QStringList &options, const QByteArray &configExtra = QByteArray())
    {
        // config.xml is rewritten for each installer, so one test can make several that differ in
        // their configuration.
        writeFile("config/config.xml", config(configExtra));
        const QString name = QStringLiteral("Inst") + QString::number(++m_serial);
        QProcess process;
        process.setWorkingDirectory(m_dir->path());
        // The paths on this command line are relative to the working directory set just above,
        // which is the test's folder.
        process.start(tool("packforge"), QStringList { "-c", "config/config.xml", "-p", "packages" } + options
            + QStringList { "out/" + name });
        // qFatal() ends the whole test program. QVERIFY is not an option here: on failure it
        // returns without a value, which does not fit a method that returns a QString.
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            qFatal("packforge failed: %s", process.readAllStandardError().constData());
        // The result is a bundle, and callers need the executable inside it: for the name Inst1
        // that is out/Inst1.app/Contents/MacOS/Inst1.
        return path("out/" + name + ".app/Contents/MacOS/" + name);
    }

    // A maintenance tool laid out as an installation leaves it: target/Maint.app with its data
    // file beside the bundle and the record of installed packages in the target.
    QString makeMaintenanceTool(const QByteArray &componentsXml = QByteArray())
    {
        // Builds the tool without running an installer: the configuration is compiled into a
        // resource, the program is copied into a bundle, and content is appended to both the copy
        // and the data file. The configuration travels in Maint.dat; the executable gets an empty
        // metadata name.
        writeFile("meta/installer-config/config.xml", config(QByteArray()));
        writeFile("meta/meta.qrc", "<RCC><qresource prefix=\"/\"><file>installer-config/config.xml</file>"
                                   "</qresource></RCC>");
        // Needs config.xml and meta.qrc on disk, so it comes after the two writes above.
        const QString metadata = AppTest::compileMetadata(path("meta"), path("meta.rcc"));

        const QString executable = path("target/Maint.app/Contents/MacOS/Maint");
        writeFile("target/Maint.app/Contents/Info.plist", "<plist/>\n");
        // QFile::copy() does not overwrite an existing file, so this helper works once per test; a
        // second call in the same folder ends in qFatal(). The permissions are Qt's hexadecimal
        // flags for rwxr-xr-x, one digit each for owner, user, group and others.
        if (!QDir().mkpath(QFileInfo(executable).absolutePath()) || !QFile::copy(QStringLiteral(PIVRA_EXECUTABLE), executable)
            || !QFile::setPermissions(executable, QFileDevice::Permissions(0x7755))) {
            qFatal("cannot copy the program");
        }
        AppTest::appendContent(executable, QString(), UninstallerMarker, BinaryCookie);
        // The data file is created empty first and then gets its content appended. Its cookie
        // differs from the one in the executable, so the two kinds of file can be told apart.
        AppTest::appendContent(writeFile("target/Maint.dat", QByteArray()), metadata, UninstallerMarker,
            DataFileCookie);

        // Without a given record the tool believes that A and B are installed at version 1.0.0,
        // although neither a.txt nor b.txt exists in the target. A given text is written as it is,
        // which lets a test supply a damaged record.
        if (componentsXml.isEmpty()) {
            LumoUpdater::LocalPackageHub hub;
            hub.setFileName(path("target/components.xml"));
            hub.setApplicationName(m_name);
            hub.setApplicationVersion("1.0.0");
            for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
                hub.addPackage(name, "1.0.0", name + " title", {}, QString(), 0, {}, {}, false, false, 0, QString(),
                    true, false, QString());
            }
            if (!hub.writeToDisk())
                qFatal("cannot write components.xml");
        } else {
            writeFile("target/components.xml", componentsXml);
        }
        return executable;
    }

    // Numbers the installers: Inst1, Inst2 and so on. Qt Test runs the slots on one object and
    // init() does not reset this counter, so the numbers go on rising through the whole program.
    int m_serial = 0;

    // Packs the present state of packages/ into a repository at a fixed path. Calling it again
    // after changing a package publishes the change under the same URL, which is how
    // installationLifeCycle() offers an update to a tool that is already installed.
    QString makeRepository(const QString &name = QStringLiteral("repo"))
    {
        // The earlier repository is removed first, so the new one holds nothing but what packages/
        // contains now.
        QDir(path(name)).removeRecursively();
        QProcess process;
        process.setWorkingDirectory(m_dir->path());
        process.start(tool("repositorygen"), { "-p", "packages", name });
        if (!process.waitForFinished(120000) || process.exitCode() != 0)
            qFatal("repositorygen failed: %s", process.readAllStandardError().constData());
        return path(name);
    }

    // Gives the element to pass to makeInstaller() as additional configuration. The URL is
    // inserted as it stands, so it must not contain characters that XML reserves.
    static QByteArray remote(const QString &url)
    {
        return " <RemoteRepositories><Repository><Url>" + url.toUtf8() + "</Url></Repository></RemoteRepositories>\n";
    }

    // An online installer whose repository is made from packages/.
    QString makeOnlineInstaller()
    {
        // The repository is reached through a file URL, so no server has to run. The packages must
        // be in their final form before this call, because it rebuilds the repository from them.
        return makeInstaller({ "--online-only" }, remote(QUrl::fromLocalFile(makeRepository()).toString()));
    }

    // The maintenance tool that an installation into target left.
    static QString maintenanceTool(const QString &target)
    {
        // Exactly one bundle is expected in the target. None or several give an empty string,
        // which callers check before they start anything.
        const QStringList bundles = QDir(target).entryList({ "*.app" }, QDir::Dirs);
        if (bundles.size() != 1)
            return QString();
        // Only the last suffix is cut off, so a bundle called "My.Tool.app" has the executable
        // "My.Tool".
        const QString name = QFileInfo(bundles.first()).completeBaseName();
        return target + "/" + bundles.first() + "/Contents/MacOS/" + name;
    }

    // The environment as the "NAME=value" strings that execve() takes. TERM=dumb announces a
    // terminal without cursor movement or colours.
    QStringList terminalEnvironment() const
    {
        // The local variable hides the method of the same name, hence the explicit this.
        QProcessEnvironment environment = this->environment();
        environment.insert("TERM", "dumb");
        return environment.toStringList();
    }

private slots:
    // Qt Test calls this before each test function and again for each row of its table, so rows do
    // not see one another's files. Assigning the new folder to m_dir deletes the previous one.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(path("home")) && QDir().mkpath(path("tmp")));
        // Adds 12 of the 32 hexadecimal digits of a random UUID, so two runs of the tests at the
        // same time do not share a product name.
        m_name = QStringLiteral("Console") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // A is installed by default and B is not. An installation without package names therefore
        // brings a.txt but no b.txt, and several tests build on that difference.
        makePackage("A", "Alpha", " <Default>true</Default>\n");
        makePackage("B", "Tools SDK", QByteArray());
    }

    // Commands refused for the kind of program, before the engine is asked for anything.
    void refusals_data()
    {
        // The kind selects which program is built, and listing marks the commands whose standard
        // output must stay empty on refusal. Short command names such as "ch", "rm" and "co"
        // appear among the rows to cover the aliases too.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("listing");

        QTest::newRow("list in an installer") << "online" << QStringList { "list" }
                                              << "Warning: Cannot list installed packages with installer." << true;
        QTest::newRow("check-updates in an installer") << "online" << QStringList { "ch" }
                                                       << "Warning: Cannot check updates with installer." << true;
        QTest::newRow("update in an installer") << "online" << QStringList { "update", "A" }
                                                << "Warning: Cannot update packages with installer." << false;
        QTest::newRow("remove in an installer") << "online" << QStringList { "rm", "A" }
                                                << "Warning: Cannot uninstall packages with installer." << false;
        QTest::newRow("purge in an installer") << "online" << QStringList { "purge" }
                                               << "Warning: Cannot uninstall packages with installer." << false;
        QTest::newRow("create-offline in an offline installer")
            << "offline" << QStringList { "co", "A" }
            << "Warning: Offline installer can only be created with an online installer." << false;
        QTest::newRow("create-offline without names") << "online" << QStringList { "create-offline" }
                                                      << "Warning: Missing components argument." << false;
        // The folder given here would be a fault of its own. Expecting the message about the kind
        // of program shows that this check comes first.
        QTest::newRow("create-offline in a maintenance tool, before the target directory")
            << "tool" << QStringList { "create-offline", "A", "--root", "/nonexistent/relative" }
            << "Warning: Offline installer can only be created with an online installer." << false;
        QTest::newRow("default installation in a maintenance tool")
            << "tool" << QStringList { "install" }
            << "Warning: Cannot perform default installation with maintenance tool." << false;
        QTest::newRow("a target directory given to a maintenance tool is ignored, and says so")
            << "tool" << QStringList { "install", "--root", "/nonexistent/elsewhere" }
            << "Warning: Ignoring option 'root': the maintenance tool works on its own installation in" << false;
        QTest::newRow("install into a relative directory")
            << "online" << QStringList { "install", "A", "--root", "relative/dir" }
            << "Warning: The installation path cannot be relative, please specify an absolute path." << false;
    }

    // Builds a different program for each kind: "tool" gives a maintenance tool, "online" an
    // installer with --online-only, and "offline" an installer made without options. No repository
    // is configured for the installers.
    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QFETCH(bool, listing);

        const QString program = kind == "tool" ? makeMaintenanceTool()
            : makeInstaller(kind == "online" ? QStringList { "--online-only" } : QStringList());
        const Run result = run(program, arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.log().contains(message), qPrintable(result.log()));
        // A listing command leaves standard output to the listing.
        if (listing)
            QCOMPARE(result.out, QByteArray());
    }

    // The home folder is never a target: it is refused before anything asks whether a
    // non-empty folder may be used, even with that question answered Yes, and nothing of
    // the installation lands in it. The wizard keeps its Next button disabled and says why.
    void homeFolderRefusedBeforeAnyQuestion_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("console, --root") << "root";
        QTest::newRow("console, TargetDir=, with a slash") << "variable";
        QTest::newRow("console, a link to it") << "link";
        QTest::newRow("wizard without a display") << "wizard";
    }

    // Gives the home folder as target in four ways. The console ways and the wizard differ in how
    // the refusal is observed, but share the last checks: no question about a non-empty folder was
    // logged, and the home folder holds what it held before.
    void homeFolderRefusedBeforeAnyQuestion()
    {
        QFETCH(QString, how);

        const QString installer = makeOnlineInstaller();
        const QString home = path("home");
        // Makes the home folder non-empty. Otherwise the question about an existing, non-empty
        // directory would not be due, and its absence from the log would prove nothing.
        writeFile("home/notes.txt", "mine\n");
        QVERIFY(QFile::link(home, path("homelink")));
        const QStringList answered { "--auto-answer", "OverwriteTargetDirectory=Yes" };
        const QString refusal = QString("As the install directory is completely deleted on uninstall, installing "
            "in %1 is forbidden.").arg(home);
        Run result;
        if (how == "wizard") {
            // The script walks the wizard by itself: Next on the first page, then on the target
            // page it logs whether Next is enabled together with the warning label, tries to click
            // Next all the same, and leaves without a prompt so the run can end.
            writeFile("walk.qs", "function Controller() {\n"
                "    installer.setMessageBoxAutomaticAnswer(\"OverwriteTargetDirectory\", QMessageBox.Yes);\n}\n"
                "Controller.prototype.IntroductionPageCallback = function() {\n"
                "    gui.clickButton(buttons.NextButton);\n}\n"
                "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
                "    console.log((gui.isButtonEnabled(buttons.NextButton) ? \"Next enabled: \" : \"Next disabled: \")\n"
                "        + gui.currentPageWidget().WarningLabel.text);\n"
                "    gui.clickButton(buttons.NextButton);\n"
                "    gui.rejectWithoutPrompt();\n}\n");
            QProcessEnvironment environment = this->environment();
            // Qt's offscreen platform creates the windows without a display, so the wizard can run
            // on a machine that has none.
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            result = run(environment, installer, { "--verbose", "--script", path("walk.qs"), "TargetDir=" + home });
            // A code other than 0 is enough for the wizard, but -1 is excluded, because it would
            // mean that the process crashed or hung.
            QVERIFY2(result.exitCode != -1 && result.exitCode != 0, qPrintable(result.log()));
            QVERIFY2(result.log().contains("Next disabled: " + refusal), qPrintable(result.log()));
        } else {
            // The three console forms of one folder: its plain path, the path with a trailing
            // slash through TargetDir=, and a symbolic link. The refusal is expected to name the
            // real home folder in each case, even for the link.
            const QStringList target = how == "root" ? QStringList { "--root", home }
                : how == "variable"                 ? QStringList { "TargetDir=" + home + "/" }
                                                    : QStringList { "--root", path("homelink") };
            result = run(installer, QStringList { "install", "--accept-licenses", "--confirm-command" } + answered
                + target);
            QVERIFY2(result.exitCode == 1, qPrintable(result.log()));
            QVERIFY2(result.log().contains(refusal), qPrintable(result.log()));
        }
        QVERIFY2(!result.log().contains("You have selected an existing, non-empty directory"), qPrintable(result.log()));
        // Hidden entries are not in this listing, so the .cache folder that environment() places
        // in the home does not disturb the comparison.
        const QStringList left = QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY2(left == QStringList { "notes.txt" }, qPrintable(left.join(", ") + "\n" + result.log()));
    }

    // A signal ends the wizard on a page that waits for the user, where leaving would
    // otherwise ask "Do you want to quit?" first: nobody could answer that here.
    void signalEndsWaitingWizard_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    // The script's target page callback logs a line and returns without clicking, so the wizard
    // stays there waiting for a user. That line is the cue for the signal; sending it earlier
    // could hit the program before it has reached the page.
    void signalEndsWaitingWizard()
    {
        QFETCH(int, signal);

        const QString installer = makeOnlineInstaller();
        writeFile("wait.qs", "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    gui.clickButton(buttons.NextButton);\n}\n"
            "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
            "    console.log(\"Waiting on the target page.\");\n}\n");
        QProcessEnvironment environment = this->environment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess process;
        process.setProcessEnvironment(environment);
        // Both streams go into one buffer, so the cue is found whichever stream the program logs
        // to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(installer, { "--verbose", "--script", path("wait.qs"), "TargetDir=" + path("target") });
        QByteArray output;
        const QDeadlineTimer deadline(120000);
        // Ends when the cue has been seen, when two minutes are over or when the process has
        // ended. The output is collected piece by piece, as the cue may arrive split.
        while (!output.contains("Waiting on the target page.") && !deadline.hasExpired()
               && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            output += process.readAll();
        }
        QVERIFY2(output.contains("Waiting on the target page."), output.constData());
        // Only to the program: an ended one's id reads 0, and kill(0) signals the test's group.
        const qint64 pid = process.processId();
        QVERIFY2(process.state() == QProcess::Running && pid > 0, output.right(3000).constData());
        QCOMPARE(::kill(pid_t(pid), signal), 0);
        const bool ended = process.waitForFinished(60000);
        output += process.readAll();
        // A wizard that did not react is killed before the checks below, so the failure can show
        // the collected output and no process is left behind.
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        // NormalExit means the program handled the signal and left by itself; the default action
        // of these signals would show as a crash exit. The code 3 checked next is the one these
        // tests expect of a canceled run.
        QVERIFY2(ended && process.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
        QVERIFY2(process.exitCode() == 3, output.right(3000).constData());
        QVERIFY2(output.contains("Interrupted, canceling."), output.right(3000).constData());
        QVERIFY(!QFileInfo::exists(path("target")));
    }

    // A target directory that is a file: refused, and nothing is changed.
    void rootIsAFile()
    {
        const QString program = makeInstaller({ "--online-only" });
        const QString file = writeFile("existing", "keep me\n");
        // The time is taken before the run and compared afterwards, besides the content, so
        // writing the same bytes again would also be noticed.
        const QDateTime modified = QFileInfo(file).lastModified();
        const Run result = run(program, { "install", "A", "--root", file, "--am" });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.log().contains("WrongTargetDirectory"), qPrintable(result.log()));
        QCOMPARE(QFileInfo(file).lastModified(), modified);
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me\n"));
        QVERIFY(!QFileInfo::exists(file + "/components.xml"));
    }

    // A target directory whose only entries are hidden is an empty one: nothing is asked,
    // only the path's own faults refuse it, and the hidden entries stay as they were.
    void rootWithOnlyHiddenEntries_data()
    {
        // An empty message means that the installation is expected to succeed. The second folder
        // has a "#" in its name, so the refusal must come from the path and not from the hidden
        // entry.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("installs") << "target" << 0 << QString();
        QTest::newRow("refused for its name alone") << "tar#get" << 1
            << "Warning: The installation path must not contain \"#\", please specify a valid directory.";
    }

    void rootWithOnlyHiddenEntries()
    {
        QFETCH(QString, folder);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString installer = makeOnlineInstaller();
        // The one entry of the target, and a hidden one. It is read again at the end, after both
        // the successful and the refused run.
        const QString keep = writeFile(folder + "/.keep", "mine\n");
        const QString target = path(folder);
        const Run result = run(installer, { "install", "--root", target, "--accept-licenses", "--confirm-command" });
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.log()));
        // Looks for the identifier of the question as well as for a word of its text, since either
        // would show that the folder was taken for a non-empty one.
        QVERIFY2(!result.log().contains("OverwriteTargetDirectory") && !result.log().contains("non-empty"),
            qPrintable(result.log()));
        if (message.isEmpty())
            QVERIFY(QFileInfo::exists(target + "/a.txt"));
        else
            QVERIFY2(result.log().contains(message), qPrintable(result.log()));
        QFile kept(keep);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine\n"));
    }

    // Root's run refuses a target that another user could change before it writes there,
    // with the folder and its owner named, judged where the system follows the links; a
    // ".." would let one run write to two folders. Ordinary targets install as before, and
    // so does a user's run into the user's own folder.
    void targetOthersCouldChange_data()
    {
        QTest::addColumn<QString>("entries"); // below the test's folder, see OwnedEntries::make()
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("byNobody");
        QTest::addColumn<QString>("refusal"); // %1: the test's folder; empty: installs

        // The first argument put in below is the text "%1" itself. The arguments are replaced in a
        // single pass, so it survives: arg("%1", "app", "nobody") gives "The folder %1/app, owned
        // by nobody, ...", and the test fills in its folder later.
        const QString changeable = QStringLiteral("The folder %1/%2, owned by %3, can be changed by other users.");
        QTest::newRow("another user's empty folder") << "app=0777@nobody" << "app" << false
                                                     << changeable.arg("%1", "app", "nobody");
        // The target does not exist yet, so the refusal names the folder above it, which belongs
        // to root but may be written by everybody.
        QTest::newRow("root's folder open to all above") << "open=0777" << "open/app" << false
                                                         << changeable.arg("%1", "open", "root");
        // Cleaned as text the path would be root's rootdir/app; the system goes to atk/app.
        QTest::newRow("root's link into another user's folder, then ..")
            << "rootonly=0700 rootdir=0755 atk=0755@nobody atk/sub=0755@nobody atk/app->rootonly@nobody "
               "rootdir/rl->atk/sub"
            << "rootdir/rl/../app" << false << changeable.arg("%1", "atk", "nobody");
        // Here the folders and the link belong to root, so nobody else could change them, and the
        // expected refusal is about the ".." alone.
        QTest::newRow("root's own link, then ..")
            << "rootonly=0700 rootdir=0755 real=0755 real/sub=0755 rootdir/rl->real/sub" << "rootdir/rl/../app"
            << false
            << "The folder %1/rootdir/rl/../app is given with . or .. in its path. A run with "
               "administrator rights does not install into or run from such a path: give the path without them.";
        QTest::newRow("root's own folder") << "mine=0755" << "mine" << false << "";
        QTest::newRow("new folder in a sticky one") << "" << "app" << false << "";
        QTest::newRow("a user's own folder") << "mine=0755@nobody userhome=0700@nobody" << "mine" << true << "";
        // The same kind of path as in the refused rows, but in a run by an ordinary user: the rule
        // against ".." applies to root's runs only.
        QTest::newRow("a user's own folder, then ..")
            << "mine=0755@nobody mine/sub=0755@nobody userhome=0700@nobody" << "mine/sub/../app" << true << "";
    }

    // Runs as root or, through setpriv, as the user with id 65534. A row without a refusal must
    // end with a.txt in the target. One with a refusal must end with 1, and with neither a.txt nor
    // components.xml in the target.
    void targetOthersCouldChange()
    {
        QFETCH(QString, entries);
        QFETCH(QString, target);
        QFETCH(bool, byNobody);
        QFETCH(QString, refusal);

        const QString installer = makeOnlineInstaller();
        // Sticky and open to all, as the system's temporary folder is.
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()), 01777) == 0);
        QVERIFY2(OwnedEntries::make(m_dir->path(), entries), qPrintable(entries));

        QProcess process;
        QProcessEnvironment environment = this->environment();
        QString program = installer;
        QStringList arguments { "install", "--root", path(target), "--accept-licenses", "--confirm-command" };
        // The home made by init() belongs to root, so the other user gets a home of their own,
        // which also holds temporary files and cache. The order of the list matters: setpriv's
        // options, then the installer, then the installer's arguments.
        if (byNobody) {
            environment.insert("HOME", path("userhome"));
            environment.insert("TMPDIR", path("userhome"));
            environment.insert("XDG_CACHE_HOME", path("userhome/.cache"));
            arguments = QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", installer } + arguments;
            program = QStringLiteral("setpriv");
        }
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(120000));
        const QString log = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        // This folder is where the user's link points, and nothing may arrive in it. Rows that do
        // not create it pass too, because listing a missing folder gives an empty list.
        QCOMPARE(QDir(path("rootonly")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());

        if (refusal.isEmpty()) {
            QVERIFY2(process.exitCode() == 0, qPrintable(log));
            QVERIFY2(QFileInfo::exists(path(target + "/a.txt")), qPrintable(log));
            return;
        }
        QVERIFY2(process.exitCode() == 1, qPrintable(log));
        QVERIFY2(log.contains(refusal.arg(m_dir->path())), qPrintable(log));
        QVERIFY(!QFileInfo::exists(path(target + "/a.txt")) && !QFileInfo::exists(path(target + "/components.xml")));
        // Two readings of the path are checked. The lines above let the system follow links before
        // "..", while cleanPath() works on the text alone and turns rootdir/rl/../app into
        // rootdir/app. Neither place may hold a record.
        QVERIFY(!QFileInfo::exists(path(QDir::cleanPath(target) + "/components.xml")));
        // Applies to the one row named here: its target did not exist before, so even an empty
        // folder would be a trace. The first half of the condition lets the other rows pass.
        QVERIFY(target != "open/app" || !QFileInfo::exists(path(target)));
    }

    // Root's maintenance tool does not start in an installation that another user could
    // change: whatever runs from there, or is written there, would be that user's choice.
    void maintenanceToolOthersCouldChange_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("usersFolder");
        QTest::newRow("list in a user's folder") << "list" << true;
        QTest::newRow("purge in a user's folder") << "purge" << true;
        QTest::newRow("list in root's folder") << "list" << false;
    }

    // Lists or purges with a tool whose folder belongs either to root or to another user. The
    // second case must end before the command does its work, so the tool and its record are still
    // there afterwards.
    void maintenanceToolOthersCouldChange()
    {
        QFETCH(QString, command);
        QFETCH(bool, usersFolder);

        QVERIFY(::chmod(QFile::encodeName(m_dir->path()), 01777) == 0);
        // Must come before makeMaintenanceTool(): the folder has to exist already with its other
        // owner when the files are put into it, otherwise it would be created as root's.
        if (usersFolder)
            QVERIFY(OwnedEntries::make(m_dir->path(), "target=0755@nobody"));
        const QString tool = makeMaintenanceTool();
        const Run result = run(tool, { command, "--confirm-command" });
        QVERIFY(QFileInfo::exists(path("target/components.xml")));
        if (!usersFolder) {
            QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
            bool ok = false;
            QCOMPARE(listedNames(result.out, "localpackages", &ok), QStringList({ "A", "B" }));
            return;
        }
        QVERIFY2(result.exitCode == 1, qPrintable(result.log()));
        QVERIFY2(result.log().contains(QString("The folder %1, owned by nobody, can be changed by other users.")
                                           .arg(path("target"))),
            qPrintable(result.log()));
        QVERIFY(QFileInfo::exists(tool));
    }

    // Root takes no folder from its environment that another user could change (sudo -E
    // and su keep the environment): it warns and goes on with the system's defaults,
    // writing nothing there; for the toolkit's plugin folders the wizard is started
    // offscreen and asked where it looks for plugins. Root's own folders and the sticky
    // /tmp are used as given.
    void environmentFoldersOfAnotherUser_data()
    {
        QTest::addColumn<QString>("entries"); // below the test's folder, see OwnedEntries::make()
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("folder"); // below the test's folder, or absolute
        QTest::addColumn<QString>("changeable"); // the folder named in the warning; empty: used

        QTest::newRow("TMPDIR of another user") << "atk=0755@nobody" << "TMPDIR" << "atk" << "atk";
        QTest::newRow("root's TMPDIR in another user's folder")
            << "atk=0755@nobody atk/tmp=0700" << "TMPDIR" << "atk/tmp" << "atk";
        QTest::newRow("root's XDG_RUNTIME_DIR in another user's folder")
            << "atk=0755@nobody atk/run=0700" << "XDG_RUNTIME_DIR" << "atk/run" << "atk";
        QTest::newRow("QT_PLUGIN_PATH of another user") << "atk=0755@nobody atk/imageformats=0755@nobody"
                                                        << "QT_PLUGIN_PATH" << "atk" << "atk";
        // Two folders in one value, root's first. Only the second may be dropped with a warning,
        // while the first must still be searched for plugins.
        QTest::newRow("QT_PLUGIN_PATH, root's among them")
            << "atk=0755@nobody plugins=0755" << "QT_PLUGIN_PATH" << "plugins:%1/atk" << "atk";
        QTest::newRow("root's own TMPDIR") << "" << "TMPDIR" << "tmp" << "";
        QTest::newRow("the sticky /tmp") << "" << "TMPDIR" << "/tmp" << "";
        QTest::newRow("root's own XDG_RUNTIME_DIR") << "run=0700" << "XDG_RUNTIME_DIR" << "run" << "";
        QTest::newRow("root's own QT_PLUGIN_PATH") << "plugins=0755" << "QT_PLUGIN_PATH" << "plugins" << "";
    }

    // Sets one variable to a folder, runs a program that would use it, and tells from the log and
    // from the folder's time of change whether it was used. Plugin folders are tested with the
    // wizard, the others with a console installation.
    void environmentFoldersOfAnotherUser()
    {
        QFETCH(QString, entries);
        QFETCH(QString, variable);
        QFETCH(QString, folder);
        QFETCH(QString, changeable);
        // Entries of another owner can only be made by root, and the warning concerns root's runs
        // only, so elsewhere the row is skipped rather than failed.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs root and setpriv to act as another user");

        // Sticky and open to all, as the system's temporary folder is.
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()), 01777) == 0);
        QVERIFY2(OwnedEntries::make(m_dir->path(), entries), qPrintable(entries));
        // Trace for "plugins:%1/atk" in a test folder /t: arg() gives "plugins:/t/atk", which does
        // not begin with a slash, so path() makes it "/t/plugins:/t/atk". A plain "/tmp" has no
        // placeholder and stays as it is.
        QString value = folder.contains("%1") ? folder.arg(m_dir->path()) : folder;
        if (!value.startsWith('/'))
            value = path(value);
        // The first and last parts of the colon-separated value. In the example above these are
        // /t/plugins and /t/atk; for a value with a single folder both are the same.
        const QString first = value.section(':', 0, 0);
        const QString watched = value.section(':', -1);
        // Whatever is made or removed in the folder changes its time.
        const QDateTime before = QFileInfo(watched).lastModified();

        QProcessEnvironment environment = this->environment();
        environment.insert(variable, value);
        Run result;
        const bool plugins = variable.startsWith("QT_");
        if (plugins) {
            writeFile("cancel.qs", "function Controller() {}\n"
                                   "Controller.prototype.IntroductionPageCallback = function() {\n"
                                   "    gui.rejectWithoutPrompt();\n}\n");
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            // Makes Qt print the folders it searches for plugins. Without it the log could not
            // show whether a folder from QT_PLUGIN_PATH was used.
            environment.insert("QT_DEBUG_PLUGINS", "1");
            result = run(environment, makeInstaller({ "--offline-only" }), { "--script", path("cancel.qs") });
            // The script cancels the wizard on its first page, so a code other than 0 is normal
            // here; the process just has to end by itself.
            QVERIFY2(result.exitCode != -1, qPrintable(result.log()));
        } else {
            result = run(environment, makeOnlineInstaller(),
                { "install", "--root", path("target"), "--accept-licenses", "--confirm-command" });
            QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
            QVERIFY2(QFileInfo::exists(path("target/a.txt")), qPrintable(result.log()));
        }
        QString log = result.log();
        if (changeable.isEmpty()) {
            // The folder was acceptable, so no warning of this kind may appear, neither for it nor
            // for another variable.
            QVERIFY2(!log.contains("A run with administrator rights does not use"), qPrintable(log));
            // The toolkit was told to look there.
            QVERIFY2(!plugins || log.contains(first), qPrintable(log));
            return;
        }
        const QString warning = QString("The folder %1, owned by nobody, can be changed by other users. A run "
            "with administrator rights does not use the folder %2 from %3.").arg(path(changeable), watched, variable);
        // Exactly once: a repeated warning fails the test as much as a missing one.
        QCOMPARE(log.count(warning), 1);
        QCOMPARE(QFileInfo(watched).lastModified(), before);
        // The warning names the folder itself. It is cut out first, so that a remaining mention
        // can only come from the folder having been used.
        log.remove(warning);
        QVERIFY2(!log.contains(watched), qPrintable(log));
        QVERIFY2(value == watched || log.contains(first), qPrintable(log));
    }

    // The control script is loaded by every command; one that cannot be read ends the run.
    void controlScript()
    {
        // An installer refuses "update" anyway, so both runs end with 1 and only the messages tell
        // them apart. The first must show that the script was loaded and executed; the second must
        // stop at the missing script, before the refusal is reached.
        const QString installer = makeInstaller({ "--online-only" });
        writeFile("control.qs", "function Controller() { installer.addWizardPage(null, 'Page', 0x1000); }\n");
        Run result = run(installer, { "update", "--script", path("control.qs"), "-d", "-d" });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.log().contains("Headless installation: skip wizard page addition: \"Page\"\n"),
            qPrintable(result.log()));
        QVERIFY2(result.log().contains("Loaded control script \"" + path("control.qs") + "\""), qPrintable(result.log()));

        result = run(installer, { "update", "--script", path("missing.qs") });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Cannot open script file at " + path("missing.qs").toLocal8Bit()),
            result.err.constData());
        QVERIFY2(!result.log().contains("Cannot update packages with installer."), qPrintable(result.log()));
    }

    void clearCache_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::newRow("installer") << false;
        QTest::newRow("maintenance tool") << true;
    }

    // Clears the cache with both kinds of program, neither of which has a repository configured,
    // through the short command name. It must succeed although no earlier run has used the cache.
    void clearCache()
    {
        QFETCH(bool, tool);
        const Run result = run(tool ? makeMaintenanceTool() : makeInstaller({ "--online-only" }), { "cc" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QVERIFY2(result.log().contains("Cache cleared successfully!\n"), qPrintable(result.log()));
    }

    // The maintenance tool's commands that end before anything is changed.
    void maintenanceToolAnswers_data()
    {
        // Among these rows 3 goes with having nothing to do and 1 with a failure, so removing no
        // names and removing an unknown name end differently.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("remove without names") << QStringList { "remove" } << QByteArray() << 3
                                              << "No components selected for uninstallation.";
        QTest::newRow("remove only unknown names is a failure") << QStringList { "rm", "Unknown" } << QByteArray() << 1
            << "Warning: Cannot uninstall component Unknown. Component not found in install tree.";
        QTest::newRow("install what is installed") << QStringList { "install", "B", "A" } << QByteArray() << 3
                                                   << "Components already installed.";
        // No repository at all, as after an offline installer: nothing to update, said once.
        QTest::newRow("update without repositories") << QStringList { "update" } << QByteArray() << 3
                                                     << "No updates available.";
        QTest::newRow("check-updates without repositories") << QStringList { "check-updates" } << QByteArray() << 1
            << "Cannot retrieve remote tree";
        // The question needs a terminal to be seen on.
        QTest::newRow("purge with its question on no terminal") << QStringList { "pr" } << QByteArray("y\n") << 1
            << "Critical: User input is required but the output device is not associated with a terminal.";
    }

    // Checks the answer and that the installation was left alone: the record is compared byte for
    // byte, and the tool must still exist.
    void maintenanceToolAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString tool = makeMaintenanceTool();
        // Read before the run, through a lambda that is called on the spot so that the copy can be
        // const.
        const QByteArray record = [this] {
            QFile file(path("target/components.xml"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const Run result = run(tool, arguments, input);
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.log()));
        // The message must appear exactly once, so a text that is both logged and printed again at
        // the end fails here.
        QVERIFY2(result.log().count(message) == 1, qPrintable(result.log()));
        QFile file(path("target/components.xml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), record);
        QVERIFY(QFileInfo::exists(tool));
    }

    void purgeDeclined_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("no") << QByteArray("n\r");
        // Both lines are typed in one go. The terminal keeps the second until the program reads
        // again after refusing the first, so no further step is needed in the script.
        QTest::newRow("unknown answer, then NO") << QByteArray("maybe\rNO\r");
    }

    // Needs a terminal, since purge refuses to ask its question elsewhere, as
    // maintenanceToolAnswers_data() shows. The additional name on the command line must not change
    // the outcome.
    void purgeDeclined()
    {
        QFETCH(QByteArray, answer);
        const QString tool = makeMaintenanceTool();
        const TerminalRun result = runOnTerminal(tool, { "purge", "ignored" }, terminalEnvironment(),
            { { "Do you want to continue?", answer } });
        QVERIFY2(result.output.contains("Uninstallation aborted."), result.output.constData());
        QCOMPARE(result.exitCode, 3);
        QVERIFY(QFileInfo::exists(tool));
        QVERIFY(QFileInfo::exists(path("target/components.xml")));
    }

    // Ctrl-C while the repository does not answer: the fetch is canceled, not waited out, and
    // the process ends on its own.
    void interruptWhileFetching()
    {
        // Listens but never answers. The system completes the connection by itself, so the program
        // connects, sends its request and then waits, which is the state the test needs. No port
        // is given, so the system picks a free one.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/repo").arg(silent.serverPort());
        const QString target = path("target");
        const TerminalRun result = runOnTerminal(makeInstaller({ "--online-only" }, remote(url)),
            { "install", "A", "--root", target }, terminalEnvironment(),
            { { "Retrieving information from remote repositories...", "\x03" } });
        QVERIFY2(result.interrupted, result.output.constData());
        // Zero means that SIGINT did not kill the process; it ended through its own cancel path.
        QCOMPARE(result.signal, 0);
        QVERIFY2(result.exitCode != 0, result.output.constData());
        QVERIFY2(result.output.contains("Interrupted, canceling."), result.output.constData());
        // A canceled fetch must not be reported as a failure of the network.
        QVERIFY2(!result.output.contains("Network error"), result.output.constData());
        QVERIFY(!QFileInfo::exists(target));
    }

    // Every command, signalled by each signal while it asks a repository that never answers
    // (or, with nothing to fetch, as soon as it handles signals; or while the entry named
    // by `during` is in its target), ends as canceled with 3, in the foreground and as a
    // shell's background job, which inherits SIGINT ignored.
    void signalCancelsEveryCommand_data()
    {
        // The table is the product of commands and signals. Each of the ten commands gets one row
        // for each of three signals and one background row, which makes 40.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("fetches");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("background");
        QTest::addColumn<QString>("during");

        // An entry that leaves out the last member gets the empty filter, which means that no file
        // system entry is waited for.
        struct Command {
            const char *program;
            QStringList arguments;
            bool fetches;
            // Name filter of the entry that shows the moment.
            const char *during = "";
        };
        const QList<Command> commands {
            { "installer", { "install", "A" }, true },
            { "installer", { "search" }, true },
            { "installer", { "create-offline", "A" }, true },
            // The offline bundle is there from its first byte until its image is whole.
            { "installer", { "create-offline", "A" }, false, "*.app" },
            { "tool", { "check-updates" }, true },
            { "tool", { "search" }, true },
            { "tool", { "update" }, true },
            { "tool", { "install", "B" }, true },
            { "tool", { "list" }, false },
            { "tool", { "clear-cache" }, false },
        };
        const QList<QPair<const char *, int>> names { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT },
            { "SIGHUP", SIGHUP } };
        for (const Command &command : commands) {
            // The two create-offline entries have the same arguments; the suffix keeps their row
            // names apart.
            const QString name = command.arguments.join(' ')
                + (*command.during ? QStringLiteral(" while writing the image") : QString());
            for (const auto &signal : names) {
                QTest::addRow("%s %s, %s", command.program, qPrintable(name), signal.first)
                    << command.program << command.arguments << command.fetches << signal.second << false
                    << QString(command.during);
            }
            // The background case is tested with SIGINT alone, because that is the signal of the
            // three which a shell without job control sets to ignored for a background job.
            QTest::addRow("%s %s, SIGINT, background", command.program, qPrintable(name))
                << command.program << command.arguments << command.fetches << int(SIGINT) << true
                << QString(command.during);
        }
    }

    // The hard part is to signal at a known moment, and there are three ways: the connection to
    // the silent server shows that a fetch is running, a new entry in the target shows that the
    // image is being written, and /proc shows that the handler is installed.
    void signalCancelsEveryCommand()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, fetches);
        QFETCH(int, signal);
        QFETCH(bool, background);
        QFETCH(QString, during);

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/repo").arg(silent.serverPort());
        QString executable;
        if (program == "installer") {
            // Writing the offline bundle needs packages that can really be fetched, so that case
            // uses the file repository rather than the silent server.
            executable = during.isEmpty() ? makeInstaller({ "--online-only" }, remote(url)) : makeOnlineInstaller();
        } else {
            // A real installation of A, whose tool then asks the silent server.
            const Run installed = run(makeOnlineInstaller(), { "install", "A", "--root", path("installed"),
                "--accept-licenses", "--confirm-command" });
            QVERIFY2(installed.exitCode == 0, qPrintable(installed.log()));
            executable = maintenanceTool(path("installed"));
        }
        // Installing and creating an offline installer write to a folder and need one; a search
        // does not, and a maintenance tool works on its own installation.
        if (program == "installer" && arguments.first() != "search")
            arguments << "--root" << path("target");
        if (program == "tool" && fetches)
            arguments << "--set-temp-repository" << url;
        arguments << "--accept-licenses" << "--confirm-command";

        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        // Runs in the child between fork and exec. An ignored signal stays ignored across exec,
        // whereas a handler would not survive it. The scope operator is needed because the local
        // variable signal hides the function.
        if (background)
            process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); });
        process.start(executable, arguments);
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        const qint64 pid = process.processId();
        // A failing QVERIFY2 or QCOMPARE returns from the middle of this function, so the clean-up
        // is tied to the scope. SIGKILL also ends a process that is still held by SIGSTOP.
        const auto stop = qScopeGuard([&process] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished();
            }
        });
        if (fetches) {
            // Once the connection arrives, the program is inside its fetch and stays there, so the
            // signal cannot come too early or too late.
            QVERIFY2(silent.waitForNewConnection(120000), process.readAll().constData());
            QVERIFY2(process.state() == QProcess::Running && pid > 0, process.readAll().constData());
            QCOMPARE(::kill(pid_t(pid), signal), 0);
        } else if (!during.isEmpty()) {
            // Held still as soon as the entry shows, signalled while it is still there, then let go.
            const QDir target(path("target"));
            const QDeadlineTimer deadline(120000);
            // Polls without sleeping, since the entry may exist only briefly. waitForFinished(0)
            // returns at once but lets QProcess notice that the program has ended, which keeps
            // state() up to date.
            while (target.entryList({ during }, QDir::AllEntries).isEmpty() && !deadline.hasExpired()
                && process.state() == QProcess::Running) {
                process.waitForFinished(0);
            }
            QVERIFY2(process.state() == QProcess::Running && pid > 0, process.readAll().constData());
            // SIGSTOP cannot be caught or ignored, so the program stands still from here. The
            // entry is then looked up again, because it may have gone between the last poll and
            // the stop. The signal stays pending and takes effect with SIGCONT.
            QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
            QVERIFY2(!target.entryList({ during }, QDir::AllEntries).isEmpty(), "the moment passed");
            QCOMPARE(::kill(pid_t(pid), signal), 0);
            QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        } else {
            // Held still from the moment its handler is in place, signalled, then let go.
            const QByteArray mask = QByteArray::number(1ULL << (signal - 1), 16);
            const QDeadlineTimer deadline(120000);
            bool caught = false;
            while (!caught && !deadline.hasExpired() && process.state() == QProcess::Running) {
                // The kernel produces this file anew each time it is opened, so it is reopened on
                // each round to see the current state.
                QFile status(QString::fromLatin1("/proc/%1/status").arg(pid));
                if (status.open(QIODevice::ReadOnly)) {
                    for (const QByteArray &line : status.readAll().split('\n')) {
                        // The line holds the label of seven characters, a tab and the hexadecimal
                        // mask of the signals that have a handler. mid(7) drops the label and
                        // trimmed() the tab.
                        if (line.startsWith("SigCgt:"))
                            caught = (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (signal - 1))) != 0;
                    }
                }
            }
            QVERIFY2(caught, qPrintable("no handler for mask " + mask));
            // The stop comes first so that the signal is already pending when the program
            // continues, instead of racing with its work.
            QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
            QCOMPARE(::kill(pid_t(pid), signal), 0);
            QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        }
        const bool ended = process.waitForFinished(60000);
        const QString output = QString::fromLocal8Bit(process.readAll());
        // An end by the signal's default action would show as a crash exit, so this also proves
        // that the handler did the work.
        QVERIFY2(ended && process.exitStatus() == QProcess::NormalExit, qPrintable(output.right(3000)));
        // Without a fetch to wait on, a command may be done before the signal is looked at
        // (the test cannot hold it between the two): then it ends as done, saying nothing
        // of a cancel.
        const bool done = !fetches && during.isEmpty() && process.exitCode() == 0 && !output.contains("canceling");
        QVERIFY2(done || process.exitCode() == 3, qPrintable(QString::number(process.exitCode()) + "\n" + output.right(3000)));
        QVERIFY2(done || output.contains("Interrupted, canceling."), qPrintable(output.right(3000)));
        for (const char *wrong : { "successfully", "No updates available", "not found" })
            QVERIFY2(!output.contains(wrong), qPrintable(output.right(3000)));
        // Nothing of a canceled installation or offline installer is left; the folder an
        // offline installer was to go into stays, empty.
        if (program == "installer" && during.isEmpty())
            QVERIFY(!QFileInfo::exists(path("target")));
        else if (program == "installer")
            QCOMPARE(QDir(path("target")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void listInstalled_data()
    {
        // An expression that matches nothing, or is not valid, still gives a well-formed document
        // without packages and exit code 0.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("all") << QStringList { "list" } << QStringList { "A", "B" };
        QTest::newRow("expression, any case") << QStringList { "li", "^b" } << QStringList { "B" };
        QTest::newRow("nothing matches: an empty listing") << QStringList { "list", "zzz" } << QStringList();
        QTest::newRow("invalid expression matches nothing") << QStringList { "list", "(" } << QStringList();
    }

    void listInstalled()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, names);

        // The generated record names A and B, so the expected lists follow from the expression
        // alone.
        const Run result = run(makeMaintenanceTool(), arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        bool ok = false;
        QCOMPARE(listedNames(result.out, "localpackages", &ok), names);
        QVERIFY2(ok, result.out.constData());
    }

    // The record breaks off inside its first package. The command must fail without having begun
    // the listing on standard output, so a reader there never gets half a document.
    void listWithUnreadableRecord()
    {
        const Run result = run(makeMaintenanceTool("<Packages><Package><Name>A</Name>"), { "list" });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(!result.out.contains("<localpackages"), result.out.constData());
    }

    // The rows of searchRepository_data() write the types in lower case. With a capital P the
    // command prints no listing, yet it ends with 0.
    void searchTypeNeitherPackageNorAlias()
    {
        const Run result = run(makeInstaller({ "--online-only" }), { "search", "--type", "Package" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QCOMPARE(result.out, QByteArray());
    }

    void packageFilters_data()
    {
        // The expected filters are "key=value" strings in sorted order, so the first row lists
        // DisplayName before Version although the input has them the other way round.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("ignored");

        QTest::newRow("two filters") << "Version=1\\.0,DisplayName=Tools" << QStringList { "DisplayName=Tools", "Version=1\\.0" }
                                     << QStringList();
        QTest::newRow("empty part") << "a=b,,c=d" << QStringList { "a=b", "c=d" } << QStringList { "" };
        QTest::newRow("second equal sign") << "a=b=c" << QStringList() << QStringList { "a=b=c" };
        QTest::newRow("no key, no value") << "=x,x=" << QStringList() << QStringList { "=x", "x=" };
        QTest::newRow("blanks trimmed, later wins") << " a = 1 ,a=2" << QStringList { "a=2" } << QStringList();
        QTest::newRow("no equal sign") << "Version" << QStringList() << QStringList { "Version" };
    }

    // Calls the parser directly, without a process. The accepted pairs and the logged complaints
    // are compared separately, so a rejected part has to show up in the log and be missing from
    // the result.
    void packageFilters()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, filters);
        QFETCH(QStringList, ignored);

        // Set up before the call, because the lines logged during it are compared at the end.
        LogRecorder log("orvo.installer.installlog");
        const QHash<QString, QString> parsed = CommandLineInterface::parsePackageFilters(value);
        QStringList pairs;
        for (auto it = parsed.constBegin(); it != parsed.constEnd(); ++it)
            pairs.append(it.key() + '=' + it.value());
        // A QHash has no defined order, so the pairs are sorted to make them comparable.
        pairs.sort();
        QCOMPARE(pairs, filters);
        QStringList expected;
        for (const QString &part : std::as_const(ignored)) {
            // Compared with the program's log to the letter, including the missing space after the
            // second quotation mark.
            expected.append("Ignoring unknown entry \"" + part + "\"in package filter arguments. Please use syntax "
                "\"element=regex,...\".");
        }
        QCOMPARE(log.lines(), expected);
    }

    // Unlike the silent server of the signal tests, nothing is meant to listen on this port, so
    // the connection fails at once and the command has to report it.
    void searchUnreachableRepository()
    {
        const QString url = QString::fromLatin1("http://127.0.0.1:%1/repo").arg(TestServer::freePort());
        const Run result = run(makeInstaller({ "--online-only" }, remote(url)), { "search" });
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.log().contains("There was a problem with loading the package data."), qPrintable(result.log()));
        QCOMPARE(result.out, QByteArray());
    }

    // The real program and a repository whose certificate is self-signed: the TLS error is
    // logged with libcurl's reason, and the failure that ends the run names it.
    void searchSelfSignedRepository()
    {
        // The server is started on the test's folder, so the repository in repo is found under
        // /files/repo. It has to exist before the search runs.
        makeRepository();
        QString cert;
        QString key;
        QVERIFY2(makeCertificate(m_dir->path(), &cert, &key), "openssl could not make a certificate");
        HttpTestServer server;
        QVERIFY(server.start(m_dir->path(), cert, key));
        const QString url = server.url("/files/repo");

        // The installer has no repository of its own; the HTTPS address comes from the command
        // line, and the certificate is not one the system knows.
        const Run result = run(makeInstaller({ "--online-only" }), { "search", "--set-temp-repository", url });
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        const QString reason = "SSL certificate problem: self-signed certificate";
        // A line ends with the text, or goes on with where it was logged.
        const auto logged = [&result](const QString &text) {
            return result.log().contains(text + '\n') || result.log().contains(text + " (");
        };
        // One warning: the failure's, with its quotation marks as written.
        QVERIFY2(logged("SSL error: " + reason), qPrintable(result.log()));
        // The TLS error itself must be logged, but not as a second warning beside the one for the
        // failed download.
        QVERIFY2(!logged("Warning: SSL error: " + reason), qPrintable(result.log()));
        // The address is escaped because it contains dots that would match other characters. After
        // Updates.xml the pattern allows a question mark and digits, for example
        // "Updates.xml?123", as that number is not known to the test.
        const QRegularExpression failure("Warning: Network error while downloading '"
            + QRegularExpression::escape(url) + "/Updates.xml\\?\\d+': " + QRegularExpression::escape(reason)
            + "\\.(\n| \\()");
        QVERIFY2(result.log().contains(failure), qPrintable(result.log()));
    }

    // Console lines show a text with its own quotation marks: neither escaped as a quoted
    // string nor as the entities of the rich text that a window shows.
    void plainQuotes()
    {
        // C is a default package, so an installation without names selects it, and it depends on a
        // package that does not exist. The error text then contains two quoted names, which is
        // what the test is after.
        makePackage("C", "Broken", " <Default>true</Default>\n <Dependencies>Nowhere</Dependencies>\n");
        const Run result = run(makeInstaller({}), { "install", "--root", path("target"), "--accept-licenses",
            "--confirm-command" });
        QCOMPARE(result.exitCode, 1);
        const QString text = "Cannot find missing dependency \"Nowhere\" for \"C\".";
        // The same text is expected twice, once as a warning and once within the final error,
        // because the two could be quoted differently.
        QVERIFY2(result.log().contains("Warning: " + text), qPrintable(result.log()));
        QVERIFY2(result.log().contains("Error : Unresolved dependencies : " + text), qPrintable(result.log()));
        QVERIFY2(!result.log().contains("&quot;"), qPrintable(result.log()));
        // This C++ literal is a backslash followed by a quotation mark, the form an escaped string
        // would have on the console.
        QVERIFY2(!result.log().contains("\\\""), qPrintable(result.log()));
    }

    void searchRepository_data()
    {
        // Rows run over a file URL unless http is set. An empty list of names stands for empty
        // output, not for an empty listing.
        QTest::addColumn<bool>("http");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("every package, no alias") << false << QStringList { "search" } << QStringList { "A", "B" };
        QTest::newRow("name expression, any case") << false << QStringList { "se", "^b" } << QStringList { "B" };
        QTest::newRow("display name filter, any case")
            << false << QStringList { "search", "--filter-packages", "DisplayName=sdk" } << QStringList { "B" };
        QTest::newRow("filter on a value the packages lack")
            << false << QStringList { "search", "--filter-packages", "Bogus=.*" } << QStringList();
        QTest::newRow("aliases only") << false << QStringList { "search", "--type", "alias" } << QStringList();
        QTest::newRow("packages only, over HTTP") << true << QStringList { "search", "--type", "package" }
                                                  << QStringList { "A", "B" };
    }

    // Standard output holds the listing alone: it goes to an XML reader as it is.
    void searchRepository()
    {
        QFETCH(bool, http);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, names);

        const QString repository = makeRepository();
        HttpTestServer server;
        QString url = QUrl::fromLocalFile(repository).toString();
        if (http) {
            QVERIFY(server.start(m_dir->path()));
            url = server.url("/files/repo");
        }
        const Run result = run(makeInstaller({ "--online-only" }, remote(url)), arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        // A search without a result prints nothing at all, unlike the list command, which prints a
        // document without packages.
        if (names.isEmpty()) {
            QCOMPARE(result.out, QByteArray());
        } else {
            bool ok = false;
            QCOMPARE(listedNames(result.out, "availablepackages", &ok), names);
            QVERIFY2(ok, result.out.constData());
        }
    }

    // A package whose name is not a plain name is dropped when the repository is read: it is
    // neither listed nor selectable.
    void hostilePackageName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent directory") << "../evil";
        QTest::newRow("slash") << "x/evil";
    }

    // Adds a package with a slash in its name to the finished index, then checks that a search
    // warns about it and leaves it out, and that installing it by name fails without leaving a
    // record.
    void hostilePackageName()
    {
        QFETCH(QString, name);

        const QString repository = makeRepository();
        QFile updates(repository + "/Updates.xml");
        QVERIFY(updates.open(QIODevice::ReadOnly));
        QByteArray xml = updates.readAll();
        updates.close();
        // The new entry is put in front of the closing root tag, and the tag is written again
        // after it, so the index stays well-formed.
        xml.replace("</Updates>", "<PackageUpdate><Name>" + name.toUtf8() + "</Name><DisplayName>Evil</DisplayName>"
            "<Version>1.0.0</Version><ReleaseDate>2024-05-01</ReleaseDate><DownloadableArchives>data.7z"
            "</DownloadableArchives></PackageUpdate></Updates>");
        writeFile("repo/Updates.xml", xml);
        // Built with makeInstaller() directly: makeOnlineInstaller() would make the repository
        // again and so throw the edited index away.
        const QString installer = makeInstaller({ "--online-only" }, remote(QUrl::fromLocalFile(repository).toString()));

        Run result = run(installer, { "search" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        bool ok = false;
        QCOMPARE(listedNames(result.out, "availablepackages", &ok), QStringList({ "A", "B" }));
        QVERIFY2(ok, result.out.constData());
        QVERIFY2(result.log().contains("Ignoring package \"" + name + "\""), qPrintable(result.log()));

        const QString target = path("target");
        result = run(installer, { "install", name, "--root", target, "--accept-licenses", "--confirm-command" });
        // 7 differs from the 1 of a refused command and the 3 of a canceled or needless one.
        QVERIFY2(result.exitCode == 7, qPrintable(result.log()));
        QVERIFY2(result.log().contains("Cannot select " + name), qPrintable(result.log()));
        // Shows where the package was stopped: already when the index was read, not later because
        // of its archive.
        QVERIFY2(!result.log().contains("Invalid archive name"), qPrintable(result.log()));
        QVERIFY(!QFileInfo::exists(target + "/components.xml"));
    }

    // One installation through its life: default install, the maintenance tool's commands,
    // an update and the removal.
    void installationLifeCycle()
    {
        // The steps build on each other and cannot be reordered: each command finds the
        // installation as the one before left it. The tool reaches the same repository path
        // throughout.
        const QString installer = makeOnlineInstaller();
        const QString target = path("target");
        const QStringList unattended { "--accept-licenses", "--confirm-command" };

        Run result = run(installer, QStringList { "install", "--root", target } + unattended);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        // A console run has no fonts to warn about.
        QVERIFY2(!result.log().contains("QFont"), qPrintable(result.log()));
        QVERIFY(QFileInfo::exists(target + "/a.txt"));
        QVERIFY(!QFileInfo::exists(target + "/b.txt"));
        const QString tool = maintenanceTool(target);
        QVERIFY2(!tool.isEmpty(), qPrintable(QDir(target).entryList().join(", ")));
        // What users receive carries no debug information.
        QFile toolFile(tool);
        QVERIFY(toolFile.open(QIODevice::ReadOnly));
        // The names of the sections are stored as text in an executable, so a binary with debug
        // information would contain this string.
        QVERIFY(!toolFile.readAll().contains(".debug_info"));

        bool ok = false;
        result = run(tool, { "list" });
        QCOMPARE(listedNames(result.out, "localpackages", &ok), QStringList { "A" });
        QVERIFY2(ok, result.out.constData());

        result = run(tool, QStringList { "install", "A" } + unattended);
        // 3 again means that there was nothing to do: A is installed already, and a remove without
        // names further down ends the same way.
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.log().contains("Components already installed."), qPrintable(result.log()));

        result = run(tool, QStringList { "install", "B" } + unattended);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QVERIFY(QFileInfo::exists(target + "/b.txt"));

        result = run(tool, QStringList { "remove" } + unattended);
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.log().contains("No components selected for uninstallation."), qPrintable(result.log()));
        result = run(tool, QStringList { "rm", "B" } + unattended);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QVERIFY(!QFileInfo::exists(target + "/b.txt"));

        result = run(tool, { "check-updates" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QVERIFY2(result.log().contains("There are currently no updates available."), qPrintable(result.log()));
        // The message above was found in the log while standard output is empty, so it went to
        // standard error and a reader of the listing is not disturbed.
        QCOMPARE(result.out, QByteArray());

        // Version 2 of A in the repository.
        writeFile("packages/A/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>Alpha</DisplayName>\n"
            " <Version>2.0.0</Version>\n <ReleaseDate>2024-06-01</ReleaseDate>\n <Default>true</Default>\n</Package>\n");
        // The content changes together with the version, so the check after the update can tell
        // that the new file really arrived.
        writeFile("packages/A/data/a.txt", "A data 2\n");
        // Rebuilt at the same path, so the installed tool finds version 2 without a change to its
        // settings.
        makeRepository();
        result = run(tool, { "ch" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        // The listing of updates names packages by their display name, hence "Alpha" here and "A"
        // in the list of installed ones.
        QCOMPARE(listedNames(result.out, "updates", &ok), QStringList { "Alpha" });
        QVERIFY2(ok, result.out.constData());
        result = run(tool, QStringList { "update" } + unattended);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QFile updated(target + "/a.txt");
        QVERIFY(updated.open(QIODevice::ReadOnly));
        QCOMPARE(updated.readAll(), QByteArray("A data 2\n"));
        updated.close();

        // Purge takes no package names; the one given here must not keep it from removing
        // everything.
        result = run(tool, QStringList { "pr", "ignored-name" } + unattended);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QVERIFY(!QFileInfo::exists(target + "/a.txt"));
    }

    // Root's runs keep away from the cache of another user (here "nobody"), even when
    // HOME, the network settings or the command line name it, and when that user has
    // replaced it by a link to a folder only root may write; the user's own runs use
    // the cache in their home as before.
    void cacheOfAnotherUser_data()
    {
        QTest::addColumn<bool>("root");
        QTest::newRow("root with the user's HOME") << true;
        QTest::newRow("the user in their own home") << false;
    }

    // Both rows install first and look at where the cache went. The user's row then clears it and
    // ends; root's row goes on to name the user's cache through the settings and on the command
    // line, after a link was put in its place.
    void cacheOfAnotherUser()
    {
        QFETCH(bool, root);
        if (geteuid() != 0)
            QSKIP("needs root to act as two users");
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv is needed to act as another user");
        // Everybody may enter the test's folder and run the installer in it.
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7755)));
        const QString home = path("userhome");
        const QString rootHome = path("roothome");
        const QString rootOnly = path("rootonly");
        for (const QString &folder : { home + "/.cache", home + "/tmp", rootHome, rootOnly })
            QVERIFY(QDir().mkpath(folder));
        // Only root may enter this folder, so a change inside it could only have been made by one
        // of root's runs.
        QVERIFY(QFile::setPermissions(rootOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        // The single entry of the root-only folder. The last check expects exactly this one, so
        // both a deletion and an addition through the link would be noticed.
        const QString item = rootOnly + "/" + QString(40, QLatin1Char('a'));
        QVERIFY(QDir().mkpath(item));
        const QStringList asUser { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
        // Runs a command as root or as user 65534. XDG_CACHE_HOME is removed so the cache location
        // follows from the home, and each user gets a temporary folder they can write to. Unlike
        // run(), it returns the output even if the command did not end normally.
        const auto runAs = [&](bool asRoot, const QStringList &command, const QString &userHome) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("HOME", userHome);
            environment.insert("TMPDIR", asRoot ? path("tmp") : home + "/tmp");
            environment.remove("XDG_CACHE_HOME");
            process.setProcessEnvironment(environment);
            // For root the list is the command itself; for the user, setpriv and its options come
            // first. Either way the first entry is the program and the rest are its arguments.
            const QStringList full = (asRoot ? QStringList() : asUser) + command;
            process.start(full.first(), full.mid(1));
            Run result;
            if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
                result.exitCode = process.exitCode();
            result.out = process.readAllStandardOutput();
            result.err = process.readAllStandardError();
            return result;
        };
        // Done after the folders above were created, so the recursive change covers them; until
        // then they belong to root.
        QCOMPARE(runAs(true, { "chown", "-R", "65534:65534", home }, home).exitCode, 0);
        // Root's own cache lies in the home the user database names, outside the test's folder.
        const QString ownDefault = QFile::decodeName(getpwuid(0)->pw_dir) + "/.cache/orvokit/";
        QStringList leftInRootsHome;
        // Captures the list by reference, so a folder noted later is removed as well, even when a
        // check in between ends the function. It lies outside the test's folder, which is why
        // m_dir does not take care of it.
        const auto cleanup = qScopeGuard([&] {
            for (const QString &folder : leftInRootsHome)
                QDir(folder).removeRecursively();
        });
        const QString warning = "Not using the cache directory \"";
        const QStringList unattended { "--accept-licenses", "--confirm-command" };

        const QString installer = makeOnlineInstaller();
        // Root installs into a folder of its own.
        const QString target = root ? path("target") : home + "/target";
        Run result = runAs(root, QStringList { installer, "install", "--root", target } + unattended, home);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        // Root's run has the user's home in HOME, so it must warn once; the user's run in their
        // own home must not warn.
        QCOMPARE(result.log().count(warning), root ? 1 : 0);
        QFile network(target + "/network.xml");
        QVERIFY(network.open(QIODevice::ReadOnly));
        QByteArray settings = network.readAll();
        network.close();
        const QRegularExpression recorded("<LocalCachePath>([^<]*)</LocalCachePath>");
        const QString cache = recorded.match(QString::fromUtf8(settings)).captured(1);
        // Where the same cache would lie in the user's home: the last part of the recorded path,
        // below the user's .cache.
        const QString userCache = home + "/.cache/orvokit/" + QFileInfo(cache).fileName();
        if (root) {
            // Noted before the checks that follow, so that it is cleaned up if one of them fails.
            leftInRootsHome << cache;
            QVERIFY2(cache.startsWith(ownDefault), qPrintable(cache));
        } else {
            QCOMPARE(cache, userCache);
        }
        QVERIFY2(QFileInfo::exists(cache + "/manifest.json"), qPrintable(cache));
        QCOMPARE(QFileInfo(cache).ownerId(), root ? 0u : 65534u);
        // Root left nothing in the user's home but the installation it was told to make.
        QDirIterator it(home + "/.cache", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Root ran with this home in HOME, so an entry it had made here would show up with
            // owner 0.
            QVERIFY2(it.fileInfo().ownerId() == 65534u, qPrintable(it.filePath()));
        }
        const QString tool = maintenanceTool(target);
        QVERIFY(!tool.isEmpty());
        if (!root) {
            result = runAs(false, { tool, "check-updates" }, home);
            QVERIFY2(result.exitCode == 0 && !result.log().contains(warning), qPrintable(result.log()));
            result = runAs(false, { tool, "clear-cache" }, home);
            QVERIFY2(result.exitCode == 0 && !result.log().contains(warning), qPrintable(result.log()));
            // The manifest was there after the installation, so its absence now is the effect of
            // clear-cache.
            QVERIFY2(!QFileInfo::exists(userCache + "/manifest.json"), qPrintable(result.log()));
            return;
        }

        // The user puts a link to the root-only folder where the settings of an older
        // run named the cache in their home.
        runAs(false, { "mv", home + "/.cache/orvokit", home + "/.cache/orvokit.old" }, home);
        QCOMPARE(runAs(false, { "mkdir", "-p", home + "/.cache/orvokit" }, home).exitCode, 0);
        QCOMPARE(runAs(false, { "ln", "-s", rootOnly, userCache }, home).exitCode, 0);
        // Puts the user's path in the place of the one root had recorded, so that the settings
        // lead to the link. The file is truncated when it is opened again, as the new text may be
        // shorter.
        settings.replace(cache.toUtf8(), userCache.toUtf8());
        QVERIFY(network.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(network.write(settings), settings.size());
        network.close();

        // HOME is now root's test home, so this time the path comes from the settings alone. Root
        // must warn once and use a cache below that home instead.
        result = runAs(true, { tool, "check-updates" }, rootHome);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QCOMPARE(result.log().count(warning), 1);
        QVERIFY2(result.log().contains(rootHome + "/.cache/orvokit/"), qPrintable(result.log()));
        // The same path once more, now from the command line and with the command that deletes.
        result = runAs(true, { tool, "clear-cache", "--cache-path", userCache }, rootHome);
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        QCOMPARE(result.log().count(warning), 1);
        QCOMPARE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList { QFileInfo(item).fileName() });
    }

    // A repository behind Basic authentication: the metadata, the checksum files and the
    // archives all go out with the credentials of config.xml, and the password shows up
    // in no log line, no argument list and no file of the installation but the
    // maintenance tool's data file, which carries the configuration whole. (Over
    // HTTPS the download job's test covers it: this program trusts only the system's
    // certificates.)
    void installFromProtectedRepository()
    {
        // Random for each run, so a match in a log, a process list or a file can only come from
        // this installation.
        const QString password = "pw-" + QUuid::createUuid().toString(QUuid::Id128);
        makeRepository();
        NginxTestServer server;
        QVERIFY(server.start(path("nginx"), m_dir->path(), "alice", password));
        const QString installer = makeInstaller({ "--online-only" },
            " <RemoteRepositories><Repository><Url>" + server.url("/repo").toUtf8() + "</Url><Username>alice"
            "</Username><Password>" + password.toUtf8() + "</Password></Repository></RemoteRepositories>\n");

        QProcess process;
        process.setProcessEnvironment(environment());
        const QString target = path("target");
        process.start(installer, { "install", "--root", target, "--accept-licenses", "--confirm-command",
            "--verbose" });
        QStringList argumentsWithPassword;
        // Returns false every 50 ms while the installer runs, and each time the command lines of
        // the processes in /proc are searched. This covers not just the installer but also helpers
        // it starts.
        while (!process.waitForFinished(50)) {
            // Guards against an endless loop: waitForFinished() also returns false when there is
            // no running process to wait for.
            QVERIFY(process.state() == QProcess::Running);
            for (const QString &pid : QDir("/proc").entryList({ "[0-9]*" }, QDir::Dirs)) {
                QFile cmdline("/proc/" + pid + "/cmdline");
                if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(password.toUtf8()))
                    argumentsWithPassword.append(pid);
            }
        }
        const QString log = QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
        // The verbose start lists every resource: not what a failure needs to show.
        const QString shown = log.split('\n').filter(QRegularExpression("^(?!\\[\\d+\\]     :/)")).join('\n').right(3000);
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            qPrintable(QString::number(process.exitCode()) + ": " + shown));
        QVERIFY2(log.contains("Components installed successfully."), qPrintable(shown));
        QVERIFY(QFileInfo::exists(target + "/a.txt"));
        QVERIFY2(!log.contains(password), qPrintable(log));
        QVERIFY2(argumentsWithPassword.isEmpty(), qPrintable(argumentsWithPassword.join(' ')));

        const QString tool = maintenanceTool(target);
        QVERIFY(!tool.isEmpty());
        // The data file lies in the target beside the bundle and is named after the tool. It is
        // the one file in which the password is expected.
        const QString dataFile = target + '/' + QFileInfo(tool).fileName() + ".dat";
        QStringList filesWithPassword;
        // The home is searched as well, because environment() places the cache there.
        for (const QString &tree : { target, path("home") }) {
            QDirIterator it(tree, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.fileName() != dataFile && file.open(QIODevice::ReadOnly)
                    && file.readAll().contains(password.toUtf8())) {
                    filesWithPassword.append(file.fileName());
                }
            }
        }
        QVERIFY2(filesWithPassword.isEmpty(), qPrintable(filesWithPassword.join(' ')));

        // Every archive and checksum file came with the credentials.
        QFile access(path("nginx/logs/access.log"));
        QVERIFY(access.open(QIODevice::ReadOnly));
        const QByteArray requests = access.readAll();
        // Status 200 from a server set up with a user and password shows that these requests were
        // accepted, for the checksum file as well as for the archive.
        QVERIFY2(requests.contains("/repo/A/1.0.0content.7z.sha1 HTTP/1.1\" 200"), requests.constData());
        QVERIFY2(requests.contains("/repo/A/1.0.0content.7z HTTP/1.1\" 200"), requests.constData());
    }

    // Long runs show their progress on a terminal.
    void progressOnTerminal()
    {
        const TerminalRun result = runOnTerminal(makeOnlineInstaller(),
            { "install", "--root", path("target"), "--accept-licenses", "--confirm-command" }, terminalEnvironment());
        QVERIFY2(result.exitCode == 0, result.output.constData());
        // Matches a sign, a percentage and a carriage return, for example "[x 42%]". The carriage
        // return takes the cursor back to the start of the line, so the next state is written over
        // this one.
        QVERIFY2(QRegularExpression("\\[. \\d+%\\]\\r").match(QString::fromLocal8Bit(result.output)).hasMatch(),
            result.output.constData());
    }

    // Ctrl-C cancels a running installation the way Cancel does: the process ends on its own
    // and what was installed is rolled back.
    void interruptDuringInstallation()
    {
        // The package's script adds an operation that sleeps for three seconds, which keeps the
        // installation running long enough to be interrupted, and logs a line that serves as the
        // cue for Ctrl-C.
        writeFile("packages/A/meta/installscript.qs",
            "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Execute\", \"/bin/sleep\", \"3\");\n"
            "    console.log(\"operations created\");\n"
            "};\n");
        // The description from init() names no script, so it is replaced. Both files have to be in
        // place before the repository is made further down.
        writeFile("packages/A/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>Alpha</DisplayName>\n"
            " <Version>1.0.0</Version>\n <ReleaseDate>2024-05-01</ReleaseDate>\n <Default>true</Default>\n"
            " <Script>installscript.qs</Script>\n</Package>\n");
        const QString target = path("target");
        const TerminalRun result = runOnTerminal(makeOnlineInstaller(),
            { "install", "--root", target, "--accept-licenses", "--confirm-command" }, terminalEnvironment(),
            { { "operations created", "\x03" } });
        QVERIFY2(result.interrupted, result.output.constData());
        QCOMPARE(result.signal, 0);
        QVERIFY2(result.exitCode == 3, result.output.constData());
        QVERIFY2(result.output.contains("Interrupted, canceling."), result.output.constData());
        // The run had made the target directory; the rollback took it away again.
        QVERIFY2(result.output.contains("perform  operation: Mkdir"), result.output.constData());
        QVERIFY2(!QFileInfo::exists(target), result.output.constData());
    }

    // A start where no window can open says what runs without one instead of aborting in the
    // toolkit; the console commands and the help never need a display, and every platform
    // that can open a window still does.
    void startWithoutDisplay_data()
    {
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QStringList>("arguments");
        // %dead is a display no server answers on, %live one an X server answers on.
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("refused");

        const QStringList none;
        // A cancel script that closes the wizard on its first page. In the rows that use it, exit
        // code 3 means that a window could be opened and the script ran.
        const QStringList cancel { "--script", "%cancel" };
        QTest::newRow("installer, no display") << false << none << none << 1 << true;
        // A word that is no command does not count as a console run, so it meets the missing
        // display like a plain start.
        QTest::newRow("mistyped command") << false << QStringList { "instal" } << none << 1 << true;
        QTest::newRow("installer, unreachable DISPLAY") << false << none << QStringList { "DISPLAY=%dead" } << 1 << true;
        QTest::newRow("X11 chosen, unreachable")
            << false << QStringList { "-platform", "xcb" } << QStringList { "DISPLAY=%dead" } << 1 << true;
        QTest::newRow("Wayland, no compositor") << false << none
            << QStringList { "WAYLAND_DISPLAY=orvo-no-compositor", "XDG_RUNTIME_DIR=%dir" } << 1 << true;
        QTest::newRow("maintenance tool, no display") << true << none << none << 1 << true;
        QTest::newRow("maintenance tool, unreachable DISPLAY") << true << none << QStringList { "DISPLAY=%dead" }
                                                              << 1 << true;

        QTest::newRow("help") << false << QStringList { "--help" } << none << 0 << false;
        QTest::newRow("list") << true << QStringList { "list" } << QStringList { "DISPLAY=%dead" } << 0 << false;
        QTest::newRow("console install") << false
            << QStringList { "install", "--root", "%dir/target", "--accept-licenses", "--confirm-command" } << none
            << 0 << false;

        QTest::newRow("offscreen") << false << cancel << QStringList { "QT_QPA_PLATFORM=offscreen" } << 3 << false;
        // Qt takes a list of platforms and tries them in order. With no display for xcb the second
        // one is used, so this must not count as a start without a display.
        QTest::newRow("the toolkit's next platform after X11")
            << false << cancel << QStringList { "QT_QPA_PLATFORM=xcb;offscreen" } << 3 << false;
        QTest::newRow("-platform over the environment") << false << QStringList { "-platform", "offscreen" } + cancel
            << QStringList { "QT_QPA_PLATFORM=xcb" } << 3 << false;
        QTest::newRow("an X server answers") << false << cancel << QStringList { "DISPLAY=%live" } << 3 << false;
    }

    // Builds an environment with just the display settings of the row, starts the program and
    // compares the result. A refused start must print the one line on standard error and nothing
    // else.
    void startWithoutDisplay()
    {
        QFETCH(bool, tool);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, exitCode);
        QFETCH(bool, refused);

        // A display number without a server behind it.
        int dead = 7000 + int(getpid() % 1000);
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(dead)))
            ++dead;
        QProcess server;
        QString live;
        // Only the row with %live needs a server, so a missing Xvfb skips that row and leaves the
        // others running.
        if (environment.contains("DISPLAY=%live")) {
            if (QStandardPaths::findExecutable("Xvfb").isEmpty())
                QSKIP("needs Xvfb (Debian package xvfb) for a display that answers");
            // The server picks a free display and names it on its standard output.
            server.start("Xvfb", { "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24" });
            QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
            // Waits until the server has named its display or has ended; the second condition
            // avoids waiting a full minute for a server that failed to start.
            QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine() || server.state() != QProcess::Running, 60000);
            // A line "99" becomes ":99". If the server ended without a line, only the colon is
            // left, and the size check below reports the failure.
            live = ":" + QString::fromLatin1(server.readLine().trimmed());
            QVERIFY2(live.size() > 1, server.readAllStandardError().constData());
        }
        writeFile("cancel.qs", "function Controller() {}\nController.prototype.IntroductionPageCallback = "
                               "function() { gui.rejectWithoutPrompt(); }\n");
        // Fills in the placeholders, which the table cannot know since its rows are made before
        // the folder and the displays exist. In rows without a server live is empty, but those
        // rows do not contain %live.
        const auto expand = [&](QString text) {
            return text.replace("%dead", ":" + QString::number(dead)).replace("%live", live)
                .replace("%cancel", path("cancel.qs")).replace("%dir", m_dir->path());
        };

        // Variables of the session the tests run in could make a display reachable, so they are
        // removed before the row's own entries are added.
        QProcessEnvironment variables = this->environment();
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE" })
            variables.remove(name);
        // Split at the first equals sign only, so a value may itself contain further ones.
        for (const QString &entry : std::as_const(environment))
            variables.insert(entry.section('=', 0, 0), expand(entry.section('=', 1)));
        QStringList expanded;
        for (const QString &argument : std::as_const(arguments))
            expanded.append(expand(argument));

        const Run result = run(variables, tool ? makeMaintenanceTool() : makeInstaller({}), expanded);
        const QByteArray line("No display can be reached to show a window. The console commands (install, update, "
                              "remove, purge, list, search, check-updates, create-offline, clear-cache) need none; "
                              "see --help.\n");
        QVERIFY2(result.exitCode == exitCode, qPrintable(result.log()));
        if (refused) {
            // The whole of standard error is compared, so an additional message from the toolkit
            // would fail the test.
            QCOMPARE(result.err, line);
            QCOMPARE(result.out, QByteArray());
        } else {
            QVERIFY2(!result.err.contains(line) && !result.log().contains("no Qt platform plugin could be initialized"),
                qPrintable(result.log()));
        }
        // Ends the X server of the one row that has it. If a check above fails first, the
        // destructor of QProcess kills it.
        if (!live.isEmpty()) {
            server.terminate();
            QVERIFY(server.waitForFinished());
        }
    }

    // Writing the offline installer itself waits for the offline generation run; the name it
    // gets is decided before.
    void offlineInstallerDefaultName()
    {
        // The name is built from the installer's file name and the current date: Inst3 on 1 May
        // 2024 gives Inst3_offline-2024-05-01 in the given folder. The test looks at the announced
        // name and leaves the exit code unchecked.
        const QString installer = makeOnlineInstaller();
        const Run result = run(installer,
            { "co", "B", "--root", path("offline"), "--accept-licenses", "--confirm-command" });
        const QString expected = path("offline") + "/" + QFileInfo(installer).fileName() + "_offline-"
            + QDate::currentDate().toString(Qt::ISODate);
        QVERIFY2(result.log().contains("No filename specified for the generated installer, using default name: \""
            + expected + "\""), qPrintable(result.log()));
    }
};

// Creates a QCoreApplication, so the test itself needs no display; the windows belong to the child
// processes.
QTEST_GUILESS_MAIN(tst_Console)

#include "tst_console.moc"
