/*
 * Starts copies of an installer program and of two probe programs as child processes and judges
 * them by exit code, by what they write on the two output streams and, for the probes, by a JSON
 * object on the last line of their output. Each test row gets a fresh temporary folder from
 * init(). There makeInstaller() compiles a payload and attaches it to a freshly named copy of a
 * program, and run() or probe() starts that copy with its home and temporary files inside the
 * folder. The instance tests at the end keep locks and processes alive around a further start, so
 * the order of start, run and kill matters there.
 */
#include <QtTest/QtTest>

#include "apptestutils.h"
#include "programrun.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "fileutils.h"
#include "lockfile.h"
#include "protocol.h"

#include <QtNetwork/QTcpServer>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;

// The start-up sequence as users meet it: the real program, and a probe program built on the
// same application object, each carrying a payload the way an installer does.
class tst_SDKApp : public QObject
{
    Q_OBJECT

    using Result = ApartRun;

    // init() replaces this before each test row, and the folder of the row before is deleted with
    // its contents. A path from path() is therefore good for one row only.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Belongs to the test object, so it outlives the rows and keeps its port. Nothing here answers
    // its connections, and a client that sends a request goes on waiting for the reply.
    QTcpServer m_silent;

    // Needs init() to have run. The argument has to be a relative path: QTemporaryDir::filePath()
    // returns an empty string for an absolute one.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // The result is used as the path of the written file, for example by makeInstaller(), which
    // hands it straight on to appendContent().
    QString writeFile(const QString &relative, const QByteArray &data)
    {
        return AppTest::writeFile(path(relative), data);
    }

    // The payload's compiled metadata: installer-config/config.xml with the given elements.
    // A wizard that nobody drives is cancelled on its first page by a control script
    // there (exit code 3), unless the elements name a control script of their own.
    QString compileMetadata(const QByteArray &configElements, bool cancelWizard = false)
    {
        QByteArray elements = configElements;
        QByteArray files = "<file>installer-config/config.xml</file>";
        if (cancelWizard && !configElements.contains("<ControlScript>")) {
            writeFile("meta/installer-config/cancel.qs", "function Controller() {}\n"
                "Controller.prototype.IntroductionPageCallback = function() {"
                " gui.clickButton(buttons.CancelButton); }\n");
            elements += "<ControlScript>cancel.qs</ControlScript>";
            // The script has to be listed here as well as written: the resource compiler packs
            // just the files that the .qrc names, looked up relative to the folder of the .qrc.
            files += "<file>installer-config/cancel.qs</file>";
        }
        writeFile("meta/installer-config/config.xml",
            "<Installer><Name>Fixture</Name><Version>1.0.0</Version>" + elements + "</Installer>");
        writeFile("meta/meta.qrc", "<RCC><qresource prefix=\"/\">" + files + "</qresource></RCC>");
        // Comes last because the compiler reads the files written above. The paths are the same on
        // each call, so a second call within one row works on the same sources and the same
        // meta.rcc.
        return AppTest::compileMetadata(path("meta"), path("meta.rcc"));
    }

    // A copy of program with a name of its own (the single-instance lock is named after it),
    // carrying a payload: appended for an installer, in "<name>.dat" for a maintenance tool.
    QString makeInstaller(const QString &program, const QByteArray &configElements = QByteArray(),
        qint64 marker = InstallerMarker)
    {
        // Only these two programs get the cancelling script. The metadata of the other probe
        // contains no more than the caller's elements, so its reported control script is the one
        // the row configured or passed.
        const QString metadata = compileMetadata(configElements,
            program == QLatin1String(PIVRA_EXECUTABLE) || program == QLatin1String(ORVO_PIVRA_PROBE));
        // The Id128 form of a UUID is 32 hexadecimal digits without braces or dashes. The first 12
        // give a name such as inst0123456789ab, so copies made by other rows or by a test run at
        // the same time do not meet at one lock.
        const QString name = QLatin1String("inst") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString copy = path(name);
        // The permissions take one hexadecimal digit each for owner, current user, group and
        // others, so 0x7755 lets everybody read and start the copy. A failure ends the whole test
        // program, because QVERIFY returns without a value and cannot be used in a function that
        // returns a string.
        if (!QFile::copy(program, copy)
            || !QFile::setPermissions(copy, QFileDevice::Permissions(0x7755))) {
            qFatal("cannot copy %s", qPrintable(program));
        }
        // Any marker other than InstallerMarker takes the second branch, the unknown one of
        // unknownPayloadKindRefused() included. The program then carries its marker without
        // metadata, and the metadata goes to the .dat file under the other cookie.
        if (marker == InstallerMarker) {
            AppTest::appendContent(copy, metadata, InstallerMarker, BinaryCookie);
        } else {
            AppTest::appendContent(copy, QString(), marker, BinaryCookie);
            AppTest::appendContent(writeFile(name + ".dat", QByteArray()), metadata, marker, DataFileCookie);
        }
        return copy;
    }

    // The runtime folder the runs get: the toolkit of graphical runs otherwise warns
    // about a missing one.
    static QString runtimeDirectory()
    {
        // An empty variable counts as unset. secondInstanceRefused() builds its lock path from the
        // result of this method, and run() passes the same folder to the programs, so the two have
        // to keep using one source.
        const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!given.isEmpty())
            return given;
        // The effective user id in the name gives each user a folder of their own, for example
        // runtime-1000 for user 1000.
        const QString runtime = QDir::tempPath() + QLatin1String("/runtime-") + QString::number(geteuid());
        // mkpath() also succeeds when the folder is already there. Setting the mode then fails for
        // an ordinary user if somebody else owns the folder, and the caller gets an empty string.
        if (QDir().mkpath(runtime)
            && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            return runtime;
        }
        return QString();
    }

    // The runs keep their home, cache and temporary files in the test's folder: in run/
    // (made in init()), or in nobody/ (made by makeNobodyFolder()) for runs as nobody. A
    // cache of another user's is not root's, so the two do not share one.
    QProcessEnvironment environment(bool nobody = false) const
    {
        return environmentWithin(path(nobody ? "nobody" : "run"));
    }

    // Needs root, since it gives folders away to user 65534, the id that the tests pass to
    // setpriv. It stops at the first folder that cannot be made or handed over.
    bool makeNobodyFolder() const
    {
        // mkpath() creates folders that belong to the caller, so each level the other user writes
        // to is listed and handed over by itself. The parent "nobody" is not listed and stays with
        // the caller.
        for (const char *relative : { "nobody/home", "nobody/home/.cache", "nobody/tmp" }) {
            const QString folder = path(QLatin1String(relative));
            if (!QDir().mkpath(folder) || ::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
                return false;
        }
        return true;
    }

    // The usual way to start a program here. It returns the exit code with standard output and
    // standard error apart, and the tests depend on that split, because which stream carries the
    // log is part of what they check.
    Result run(const QString &program, const QStringList &arguments) const
    {
        // The local variable hides the method of the same name from its own declaration on, so the
        // call has to go through this.
        QProcessEnvironment environment = this->environment();
        const QString runtime = runtimeDirectory();
        if (!runtime.isEmpty())
            environment.insert("XDG_RUNTIME_DIR", runtime);
        ProgramRun how;
        how.environment = environment;
        how.timeoutMs = 60000;
        return runProgramApart(program, arguments, how);
    }

    // Gives an empty object when the last line cannot be parsed. Looking up a key in it yields an
    // undefined value, which equals neither true nor false, so a row that expects false fails too
    // instead of passing by accident.
    QJsonObject probe(const QString &program, const QStringList &arguments) const
    {
        const Result result = run(program, arguments);
        // Takes what follows the last newline. Without any newline lastIndexOf() returns -1 and
        // the whole output is parsed. The JSON must not end in a newline itself, or the part taken
        // would be empty.
        QJsonParseError error;
        // Log lines come first; the state is the last line.
        const QString json = result.out.mid(result.out.lastIndexOf(QLatin1Char('\n')) + 1);
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
        // Only a warning, so that both streams appear in the test log. The failure itself comes
        // from the caller's comparison.
        if (error.error != QJsonParseError::NoError)
            qWarning("probe output is no JSON: %s%s", qPrintable(result.out), qPrintable(result.err));
        return document.object();
    }

    // The console front end refuses these commands in an installer with exit code 1; the
    // listing commands log on standard error, the others on standard output.
    static bool consoleRefused(const Result &result, const QString &command)
    {
        // The command has to be one of these three keys. For any other, value() gives an empty
        // string and the check would shrink to the bare "Warning: " prefix.
        static const QHash<QString, QString> refusals {
            { "list", "Cannot list installed packages with installer." },
            { "check-updates", "Cannot check updates with installer." },
            { "update", "Cannot update packages with installer." }
        };
        const QString &log = command == QLatin1String("update") ? result.out : result.err;
        // The exit code is not enough by itself, as other refusals end with 1 too. The message
        // shows that the run got as far as the front end and was turned away for this command.
        return result.exitCode == 1 && log.contains("Warning: " + refusals.value(command));
    }
    // The exit code of a graphical run whose wizard the fixture's control script cancels.
    static constexpr int WizardCancelled = 3;

private slots:
    // A skip in initTestCase() leaves out the whole class. Without the resource compiler no
    // metadata can be built, and makeInstaller() depends on it.
    void initTestCase()
    {
        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1String("/rcc");
        if (!QFileInfo(rcc).isExecutable())
            QSKIP("the toolkit's resource compiler is not available");
    }

    void init()
    {
        // The new folder exists before the old object is destroyed and removes its own folder, so
        // nothing of the previous row is left to influence this one.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Others may run the copies (the unprivileged case).
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7755)));
        QVERIFY(QDir().mkpath(path("run/home/.cache")) && QDir().mkpath(path("run/tmp")));
    }

    void programWithoutPayload_data()
    {
        // A command word selects the console front end and an empty argument list the graphical
        // one. Both have to fail in the same way.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("console") << QStringList { "list" };
        QTest::newRow("graphical") << QStringList();
    }

    void programWithoutPayload()
    {
        QFETCH(QStringList, arguments);
        // Starts the program itself and not a copy from makeInstaller(), so no payload has been
        // appended and the search for the marker finds nothing.
        const Result result = run(QLatin1String(PIVRA_EXECUTABLE), arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.startsWith("No marker found, stopped after "), qPrintable(result.err));
    }

    // A payload of an unknown kind is refused like a damaged one, before anything is done.
    void unknownPayloadKindRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Test data is built before init() makes the folder of the row, so path() cannot be used
        // here. The placeholder is filled in by the test function.
        QTest::newRow("console install") << QStringList { "install", "--root", "@TARGET@", "--am" };
        QTest::newRow("graphical") << QStringList();
    }

    void unknownPayloadKindRefused()
    {
        QFETCH(QStringList, arguments);
        const QString target = path("target");
        arguments.replaceInStrings("@TARGET@", target);
        // The marker goes with the metadata into the .dat file, and the message has to repeat it
        // in hexadecimal.
        const Result result = run(makeInstaller(QLatin1String(PIVRA_EXECUTABLE), QByteArray(), 0x12023299), arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("is damaged: its kind marker 0x12023299 is unknown."), qPrintable(result.err));
        // The install command was told to create this folder. Its absence shows that the payload
        // was refused before anything was installed.
        QVERIFY(!QFileInfo::exists(target));
    }

    // Bytes that are not text would be replaced silently and name another directory.
    void cachePathMustBeText_data()
    {
        QTest::addColumn<QByteArray>("cachePath");
        QTest::addColumn<bool>("refused");
        // The doubled backslash leaves an octal escape for the shell's printf. \377 becomes the
        // byte 0xFF, which cannot occur in UTF-8, while \303\244 in the next row becomes 0xC3
        // 0xA4, a valid two-byte character.
        QTest::newRow("not UTF-8") << QByteArray("cache\\377x") << true;
        QTest::newRow("UTF-8") << QByteArray("cache\\303\\244") << false;
    }

    void cachePathMustBeText()
    {
        QFETCH(QByteArray, cachePath);
        QFETCH(bool, refused);
        // The bytes reach the program through a shell's printf: arguments of QProcess are text.
        const QString script = QString::fromLatin1("exec \"$0\" update --cache-path=\"%1/$(printf '%2')\"")
                                   .arg(m_dir->path(), QString::fromLatin1(cachePath));
        const Result result = run("/bin/sh", { "-c", script, makeInstaller(QLatin1String(PIVRA_EXECUTABLE)) });
        // Both rows end with 1, the first for the path and the second because an installer does
        // not accept update. The messages below tell the two apart.
        QCOMPARE(result.exitCode, 1);
        const QString refusal = "Invalid value for option 'cache-path': the path contains bytes that are not valid UTF-8.";
        QCOMPARE(result.out.contains(refusal), refused);
        if (!refused)
            QVERIFY2(consoleRefused(result, "update"), qPrintable(result.out + result.err));
    }

    void runModeChoice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The console command that runs, or empty for a graphical run.
        QTest::addColumn<QString>("command");
        // Compared only for graphical rows, where an empty string means that standard error must
        // stay empty. Console rows are checked through consoleRefused() instead.
        QTest::addColumn<QString>("err");

        QTest::newRow("unknown options are reported and the run goes on")
            << QStringList { "--bogus", "-x" } << QString() << "Unknown option: bogus, x\n";
        // The capital letter keeps the word from being taken as a command, so the run is graphical
        // and nothing is written on standard error.
        QTest::newRow("command names are case-sensitive") << QStringList { "Install" } << QString()
                                                          << QString();
        QTest::newRow("command given twice counts once")
            << QStringList { "update", "a", "update" } << "update" << QString();
        // An installer does accept install, so the refusal of check-updates shows which of the two
        // commands was carried out.
        QTest::newRow("checkupdates wins over install")
            << QStringList { "install", "--checkupdates" } << "check-updates" << QString();
        QTest::newRow("checkupdates alone is a console run") << QStringList { "--checkupdates" }
                                                             << "check-updates" << QString();
    }

    void runModeChoice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, command);
        QFETCH(QString, err);
        const Result result = run(makeInstaller(QLatin1String(PIVRA_EXECUTABLE)), arguments);
        // The two codes tell the modes apart: 3 means that the wizard came up and the fixture's
        // script cancelled it, 1 that the console front end refused the command.
        QCOMPARE(result.exitCode, command.isEmpty() ? WizardCancelled : 1);
        if (command.isEmpty())
            QCOMPARE(result.err, err);
        else
            QVERIFY2(consoleRefused(result, command), qPrintable(result.out + result.err));
    }

    // Refusals are logged as warnings and end the run with 1; accepted values reach the front end.
    void optionRefusals_data()
    {
        // The console rows use update because an installer refuses that command anyway. Even a row
        // with accepted options ends quickly and installs nothing.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("empty cache path") << QStringList { "update", "--cache-path=" }
                                          << "Empty value for option 'cache-path'.";
        QTest::newRow("installer as uninstaller") << QStringList { "update", "--sr" }
                                                  << "Cannot start installer binary as uninstaller.";
        QTest::newRow("installer as updater") << QStringList { "update", "--su" }
                                              << "Cannot start installer binary as updater.";
        QTest::newRow("installer as updater, hidden option") << QStringList { "update", "--updater" }
                                                             << "Cannot start installer binary as updater.";
        QTest::newRow("installer as package manager") << QStringList { "update", "--sm" }
                                                      << "Cannot start installer binary as package manager.";
        QTest::newRow("empty repository list") << QStringList { "update", "--ar", "," }
                                               << "Empty repository list for option 'addRepository'.";
        QTest::newRow("empty temporary list") << QStringList { "update", "--at", ",," }
                                              << "Empty repository list for option 'addTempRepository'.";
        QTest::newRow("empty replacing list") << QStringList { "update", "--st", "," }
                                              << "Empty repository list for option 'setTempRepository'.";
        QTest::newRow("empty compressed list") << QStringList { "update", "-i", "," }
                                               << "Empty repository list for option 'installCompressedRepository'.";
        // The first entry, this source file, exists and the second does not. The list is therefore
        // checked entry by entry, and the message names the one that is missing.
        QTest::newRow("missing compressed repository")
            << QStringList { "update", "-i", QString(ORVO_TEST_DIR "/app/tst_sdkapp.cpp,/nonexistent/b.7z") }
            << "The file /nonexistent/b.7z does not exist.";
        QTest::newRow("thread count with a letter") << QStringList { "update", "--mco", "4x" }
                                                    << "Invalid value for 'max-concurrent-operations'.";
        // One more than 2147483647, the largest signed 32-bit number. The accepted row further
        // down uses that largest number itself, so the two rows pin the limit from both sides.
        QTest::newRow("thread count above 32 bits") << QStringList { "update", "--mco", "2147483648" }
                                                    << "Invalid value for 'max-concurrent-operations'.";
        QTest::newRow("no automatic answer") << QStringList { "update", "--aa", "," }
                                             << "Arguments missing for option auto-answer";
        QTest::newRow("answer without button") << QStringList { "update", "--aa", "installationError" }
                                               << "Incorrect arguments for auto-answer";
        QTest::newRow("button name in lower case") << QStringList { "update", "--aa", "installationError=yes" }
                                                   << "Invalid button value QMessageBox::yes ";

        QTest::newRow("accepted: answer and largest thread count")
            << QStringList { "update", "--aa", "installationError=Yes", "--mco", "2147483647" } << QString();
        // The same "--aa ," that is refused above with update passes here. Without a command the
        // run is graphical, and the option is mentioned in the log but not evaluated.
        QTest::newRow("accepted: answers are console only")
            << QStringList { "--aa", ",", "--file-query", "x" } << QString();
    }

    void optionRefusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refusal);

        const Result result = run(makeInstaller(QLatin1String(PIVRA_EXECUTABLE)), arguments);
        // value(0) gives an empty string for an empty list, where at(0) would not be allowed.
        const bool console = arguments.value(0) == "update";
        // Only an accepted graphical row reaches the wizard and ends with 3. An accepted console
        // row still ends with 1, since update itself is refused.
        QCOMPARE(result.exitCode, refusal.isEmpty() && !console ? WizardCancelled : 1);
        // Accepted options must add no warning of their own. On the console exactly one is left,
        // the refusal of update. In a graphical run the number of warnings has to equal the number
        // of notes on console options.
        if (refusal.isEmpty()) {
            // Only the graphical run's notes on console options.
            QVERIFY2(result.out.count("Warning: ")
                    == result.out.count("Warning: Found command line only option") + (console ? 1 : 0),
                qPrintable(result.out));
            if (console)
                QVERIFY2(consoleRefused(result, "update"), qPrintable(result.out + result.err));
            else
                QCOMPARE(result.err, QString());
        } else {
            // The refusal rows all use update, which logs on standard output. A row with a listing
            // command would have its message on standard error and fail here.
            QVERIFY2(result.out.contains("Warning: " + refusal), qPrintable(result.out));
            QCOMPARE(result.err, QString());
        }
    }

    void consoleInterfaceDisabledByVendor()
    {
        // The element names no control script, so makeInstaller() adds the cancelling one. The
        // graphical run below needs it to come to an end.
        const QString installer = makeInstaller(QLatin1String(PIVRA_EXECUTABLE),
            "<DisableCommandLineInterface>true</DisableCommandLineInterface>");
        const Result result = run(installer, { "search" });
        QCOMPARE(result.exitCode, 1);
        // A listing command: its log goes to standard error.
        QVERIFY2(result.err.contains("Warning: Command line interface support disabled from installer "
                                     "configuration by vendor!"), qPrintable(result.err));
        QCOMPARE(result.out, QString());

        // The graphical run is not affected.
        const Result graphical = run(installer, {});
        QCOMPARE(graphical.exitCode, WizardCancelled);
        QCOMPARE(graphical.err, QString());
    }

    void loggingRulesAndArguments_data()
    {
        // argumentsLogged says whether the line with the arguments must appear or must be missing.
        // warnedOptions holds the complete set of options the log may name, as the test compares
        // the count too.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("argumentsLogged");
        QTest::addColumn<QStringList>("warnedOptions");

        QTest::newRow("console: installer lines on") << QStringList { "update", "--aa", "a=Ok" } << true
                                                     << QStringList();
        // The commas after the rule leave empty entries in the list. The rule still has to take
        // effect, so the line with the arguments is missing.
        QTest::newRow("console: rules switch them off")
            << QStringList { "update", "-g", "orvo.installer.installlog=false,," } << false << QStringList();
        QTest::newRow("graphical, quiet: no debug lines") << QStringList {} << false << QStringList();
        QTest::newRow("graphical, verbose") << QStringList { "-d" } << true << QStringList();
        // The short name "aa" is expected, as typed. --hybrid is not in the expected list, and a
        // note about it would upset the count.
        QTest::newRow("graphical: console options named as given")
            << QStringList { "--aa", "a=Ok", "--accept-licenses", "--hybrid" } << false
            << QStringList { "aa", "accept-licenses" };
        QTest::newRow("graphical: rules keep warnings off")
            << QStringList { "-g", "orvo.installer.installlog=false", "--root", "/opt" } << false << QStringList();
    }

    void loggingRulesAndArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, argumentsLogged);
        QFETCH(QStringList, warnedOptions);

        const QString installer = makeInstaller(QLatin1String(PIVRA_EXECUTABLE));
        const Result result = run(installer, arguments);
        QCOMPARE(result.exitCode, arguments.value(0) == "update" ? 1 : WizardCancelled);
        // The program's path comes first and the arguments follow, joined by a comma and a space,
        // as in "Arguments: /tmp/x/inst0123456789ab, -d". The newline at the end makes sure that
        // no further argument follows.
        const QString argumentsLine = "Arguments: " + (QStringList { installer } + arguments).join(", ") + "\n";
        // Comparing the two truth values also catches a line that appears although it should not.
        QVERIFY2(result.out.contains(argumentsLine) == argumentsLogged, qPrintable(result.out));
        // With the count fixed first, the loop only has to find each expected name.
        QCOMPARE(result.out.count("Found command line only option "), warnedOptions.size());
        for (const QString &option : std::as_const(warnedOptions)) {
            QVERIFY2(result.out.contains(QString::fromLatin1("Found command line only option \"%1\". This will "
                "not have any effect when running in graphical mode.").arg(option)), qPrintable(result.out));
        }
    }

    void engineReceivesTheOptions_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QStringList>("arguments");
        // Holds just the keys that matter to a row. Other keys in the probe's state are not
        // compared.
        QTest::addColumn<QJsonObject>("expected");

        // A value streamed into a row must have exactly the type its column was declared with, so
        // the markers are kept in variables of type qint64.
        const qint64 installer = InstallerMarker;
        const qint64 tool = UninstallerMarker;
        const QString existing = QLatin1String(ORVO_TEST_DIR "/app/tst_sdkapp.cpp");

        // The same --lang de gives en_US here and de_DE in the graphical row that follows: console
        // runs stay in English whatever language is asked for.
        QTest::newRow("console run in English")
            << QByteArray() << installer << QStringList { "list", "--lang", "de" }
            << QJsonObject { { "ok", true }, { "commandLine", true }, { "uiLanguage", "en_US" } };
        QTest::newRow("graphical run in the chosen language")
            << QByteArray() << installer << QStringList { "--lang", "de" }
            << QJsonObject { { "ok", true }, { "commandLine", false }, { "uiLanguage", "de_DE" } };
        QTest::newRow("key=value keeps the text after the first =")
            << QByteArray() << installer << QStringList { "list", "Custom=a=b" }
            << QJsonObject { { "userValue", "a=b" } };
        QTest::newRow("cache path and no proxy")
            << QByteArray() << installer << QStringList { "list", "--cp", "/var/cache/x", "--np" }
            << QJsonObject { { "cachePath", "/var/cache/x" }, { "proxyType", 0 } };
        QTest::newRow("repositories")
            << QByteArray() << installer
            << QStringList { "list", "--ar", "file:///a,,file:///b", "--at", "file:///t" }
            << QJsonObject { { "userRepositories", QJsonArray { "file:///a", "file:///b" } },
                   { "temporaryRepositories", QJsonArray { "file:///t" } } };
        // An existing file is needed to get past the check that optionRefusals() covers. The
        // expected text is the file's URL followed by " (compressed)".
        QTest::newRow("compressed repository")
            << QByteArray() << installer << QStringList { "list", "-i", existing }
            << QJsonObject { { "temporaryRepositories",
                   QJsonArray { QUrl::fromLocalFile(existing).toString() + " (compressed)" } } };
        QTest::newRow("replacing temporary repositories")
            << QByteArray() << installer << QStringList { "list", "--st", "file:///only" }
            << QJsonObject { { "temporaryRepositories", QJsonArray { "file:///only" } } };
        QTest::newRow("process-wide flags")
            << QByteArray() << installer << QStringList { "list", "--nf", "--nd", "--cl", "--sv", "--mco", "3" }
            << QJsonObject { { "noForce", true }, { "noDefault", true }, { "localRepository", true },
                   { "virtualVisible", true }, { "maxConcurrent", 3 } };
        // The counterpart of the row above: without options the flags are false, so the true
        // values there do come from the options.
        QTest::newRow("flags left alone")
            << QByteArray() << installer << QStringList { "list" }
            << QJsonObject { { "noForce", false }, { "noDefault", false }, { "localRepository", false },
                   { "virtualVisible", false } };
        QTest::newRow("configured local repository")
            << QByteArray("<CreateLocalRepository>true</CreateLocalRepository>") << installer
            << QStringList { "list" } << QJsonObject { { "localRepository", true } };
        // Split at the commas, this gives "a=/x=y", "b" and "c=/z". The first keeps only "/x", the
        // text between its first two equals signs, and "b" has no answer and is dropped. A plain
        // key=value argument differs, as "Custom=a=b" keeps "a=b".
        QTest::newRow("file dialog answers, console")
            << QByteArray() << installer << QStringList { "list", "--file-query", "a=/x=y,b,c=/z" }
            << QJsonObject { { "fileDialogAnswers", QJsonObject { { "a", "/x" }, { "c", "/z" } } } };
        QTest::newRow("file dialog answers ignored in a graphical run")
            << QByteArray() << installer << QStringList { "--file-query", "a=/x" }
            << QJsonObject { { "ok", true }, { "fileDialogAnswers", QJsonObject() } };
        // With the tool's marker the metadata lies in the .dat file, and --sr is accepted here
        // although an installer refuses it.
        QTest::newRow("maintenance tool as uninstaller")
            << QByteArray() << tool << QStringList { "list", "--sr" }
            << QJsonObject { { "ok", true }, { "uninstaller", true } };
        QTest::newRow("maintenance tool as updater")
            << QByteArray() << tool << QStringList { "list", "--updater" }
            << QJsonObject { { "ok", true }, { "updater", true } };
        QTest::newRow("maintenance tool as package manager")
            << QByteArray() << tool << QStringList { "list", "--sm" }
            << QJsonObject { { "ok", true }, { "packageManager", true } };
        QTest::newRow("script option wins over the configured one")
            << QByteArray("<ControlScript>control.qs</ControlScript>") << installer
            << QStringList { "list", "--script", "/nonexistent/script.qs" }
            << QJsonObject { { "controlScript", "/nonexistent/script.qs" } };
        // control.qs is not among the packed files. The row compares just the path that the
        // configured name turns into.
        QTest::newRow("configured control script inside the metadata")
            << QByteArray("<ControlScript>control.qs</ControlScript>") << installer << QStringList { "list" }
            << QJsonObject { { "controlScript", ":/metadata/installer-config/control.qs" } };
        // @TMPDIR@: the run's temporary folder.
        QTest::newRow("client of a helper started by hand")
            << QByteArray() << installer << QStringList { "list", "--sc", "mysocket" }
            << QJsonObject { { "socket", "@TMPDIR@/mysocket" }, { "key", Protocol::defaultKey() } };
        // The leading comma belongs to neither value. The socket is given as an absolute path and
        // is taken unchanged, while the bare name in the row above is placed in the temporary
        // folder.
        QTest::newRow("client with socket and key")
            << QByteArray() << installer << QStringList { "list", "--sc", ",/run/s,k1" }
            << QJsonObject { { "socket", "/run/s" }, { "key", "k1" } };
    }

    void engineReceivesTheOptions()
    {
        QFETCH(QByteArray, config);
        QFETCH(qint64, marker);
        QFETCH(QStringList, arguments);
        QFETCH(QJsonObject, expected);

        const QJsonObject state = probe(makeInstaller(QLatin1String(ORVO_SDKAPP_PROBE), config, marker), arguments);
        // A key missing from the state gives an undefined value and fails the comparison, so a
        // probe that stopped reporting something is noticed.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            // The temporary folder belongs to the current row and was unknown when the data was
            // built, so the placeholder is resolved here, and only in string values.
            const QJsonValue value = it.value().isString()
                ? QJsonValue(it.value().toString().replace("@TMPDIR@", environment().value("TMPDIR")))
                : it.value();
            QVERIFY2(state.value(it.key()) == value,
                qPrintable(it.key() + ": " + QJsonDocument(state).toJson(QJsonDocument::Compact)));
        }
    }

    // What the graphical front end hands the engine: an italic default font for virtual
    // components when they are shown, else nothing.
    void graphicalFrontEnd_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("virtual components shown") << QStringList { "--show-virtual-components" }
            << QJsonObject { { "exitCode", 3 }, { "virtualFontItalic", true }, { "virtualFontFamily", true } };
        QTest::newRow("virtual components hidden") << QStringList()
            << QJsonObject { { "exitCode", 3 }, { "virtualFontItalic", false } };
        // The empty cache path is refused during start-up. The font therefore stays unset although
        // the virtual components were asked for, and the exit code is 1 instead of 3.
        QTest::newRow("start-up fails first")
            << QStringList { "--show-virtual-components", "--cache-path", "" }
            << QJsonObject { { "exitCode", 1 }, { "virtualFontItalic", false } };
    }

    void graphicalFrontEnd()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QJsonObject, expected);
        // This probe is one of the programs that get the cancelling script, which is where the
        // expected exit code 3 comes from.
        const QJsonObject state = probe(makeInstaller(QLatin1String(ORVO_PIVRA_PROBE)), arguments);
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            QVERIFY2(state.value(it.key()) == it.value(),
                qPrintable(it.key() + ": " + QJsonDocument(state).toJson(QJsonDocument::Compact)));
        }
    }

    void freshHelperNamesPerRun()
    {
        const QString probeProgram = makeInstaller(QLatin1String(ORVO_SDKAPP_PROBE));
        // The same copy runs twice, so a difference between the keys comes from the run and not
        // from the program's name or payload.
        const QJsonObject first = probe(probeProgram, { "list" });
        const QJsonObject second = probe(probeProgram, { "list" });
        // The text form of a UUID in braces with lower-case digits, as QUuid::toString() writes it
        // by default.
        const QRegularExpression uuid("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
        // No helper was started: no place for its socket was made.
        QCOMPARE(first.value("socket").toString(), QString());
        QVERIFY2(uuid.match(first.value("key").toString()).hasMatch(), qPrintable(first.value("key").toString()));
        QVERIFY(first.value("key") != second.value("key"));
    }

    void exceptionInEventDelivery()
    {
        // Uses QProcess directly, because run() has no way to add a variable to the environment,
        // and the test has to tell a normal exit from a crash.
        const QString probeProgram = makeInstaller(QLatin1String(ORVO_SDKAPP_PROBE));
        QProcess process;
        QProcessEnvironment environment = this->environment();
        environment.insert("ORVO_PROBE_THROW", "running");
        process.setProcessEnvironment(environment);
        process.start(probeProgram, { "list" });
        QVERIFY(process.waitForFinished(60000));
        // An exception thrown during a run has to be caught and logged, so the process still ends
        // by itself and prints its state.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(out.contains("Critical: Exception thrown: boom"), out.constData());
        const QJsonObject state = QJsonDocument::fromJson(out.mid(out.lastIndexOf('\n') + 1)).object();
        // The event counts as not delivered, the status is 1, and the engine holds an error that
        // contains the text of the exception.
        QCOMPARE(state.value("delivered"), QJsonValue(false));
        QCOMPARE(state.value("status"), QJsonValue(1));
        QCOMPARE(state.value("engineError"), QJsonValue("An unexpected error interrupted the run: boom"));

        // Without a run in progress nothing is half done: the program ends with the fatal message.
        environment.insert("ORVO_PROBE_THROW", "idle");
        // QProcess keeps its own copy of the environment, so the changed variable has to be set
        // again before the second start.
        process.setProcessEnvironment(environment);
        process.start(probeProgram, { "list" });
        QVERIFY(process.waitForFinished(60000));
        // A fatal message aborts the process, which QProcess reports as a crash. No JSON can be
        // expected here, only the log line.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(process.readAllStandardOutput().contains("Fatal: Exception thrown: boom"));
    }

    void administratorRightsRefusedOnTheConsole_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("answer");
        QTest::newRow("console run") << QStringList { "install" }
                                     << "Cannot elevate access rights while running from command line. Please "
                                        "restart the application as administrator.";
        // The graphical run would start the privileged helper, which this build cannot do yet.
        QTest::newRow("graphical run") << QStringList() << "Error while elevating access rights.";
    }

    void administratorRightsRefusedOnTheConsole()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, answer);
        // Root would have the rights already and nothing would be refused. As root the probe is
        // therefore started as user 65534 through setpriv, otherwise as the current user.
        const bool root = geteuid() == 0;
        if (root && QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("running as root and setpriv is missing: no way to run as an ordinary user");

        // The copy lies in a folder that everybody may enter (made in init()).
        const QString probeProgram = makeInstaller(QLatin1String(ORVO_SDKAPP_PROBE));
        if (root)
            QVERIFY(makeNobodyFolder());
        QProcess process;
        QProcessEnvironment environment = this->environment(root);
        environment.insert("ORVO_PROBE_ADMIN", "1");
        // Keeps the caller's runtime folder out of a run that may belong to a different user.
        environment.remove("XDG_RUNTIME_DIR");
        process.setProcessEnvironment(environment);
        if (root) {
            // setpriv changes user and group, drops the supplementary groups and then turns into
            // the probe by exec, so the exit status seen below is the probe's.
            process.start("setpriv", QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", probeProgram }
                + arguments);
        } else {
            process.start(probeProgram, arguments);
        }
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QByteArray out = process.readAllStandardOutput();
        const QJsonObject state = QJsonDocument::fromJson(out.mid(out.lastIndexOf('\n') + 1)).object();
        // Being refused the rights is not a failed start: ok stays true and the answer is reported
        // under "admin".
        QVERIFY2(state.value("ok").toBool(), out.constData());
        QCOMPARE(state.value("admin").toString(), answer);
        // A start that was tried put the socket under a fresh name in a private
        // directory of the run, which went with the run.
        const QString socket = state.value("socket").toString();
        // Checks both directions at once. The console row has arguments and must report no socket,
        // and the graphical row has none and must report one.
        QCOMPARE(socket.isEmpty(), !arguments.isEmpty());
        if (!socket.isEmpty()) {
            const QRegularExpression uuid("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
            QVERIFY2(uuid.match(QFileInfo(socket).fileName()).hasMatch(), qPrintable(socket));
            QVERIFY2(socket.contains("/orvo-helper-"), qPrintable(socket));
            // The key must not simply repeat the name of the socket, which can be seen in the file
            // system.
            QVERIFY2(state.value("key").toString() != QFileInfo(socket).fileName(), qPrintable(socket));
            // The process has ended by now, so its private directory has to be gone along with the
            // socket.
            QVERIFY2(!QFileInfo::exists(QFileInfo(socket).path()), "the run's helper directory stayed");
        }
    }

    // A command that keeps the program running: it asks a repository that never answers.
    QStringList keepsRunning()
    {
        // Listens once and keeps the port for later calls. No port is given, so the system picks a
        // free one, and serverPort() has a meaning only after this step.
        if (!m_silent.isListening())
            m_silent.listen(QHostAddress::LocalHost);
        return { "search", "--set-temp-repository",
            QString::fromLatin1("http://127.0.0.1:%1/repo").arg(m_silent.serverPort()) };
    }

    // A start is refused only when two things come together: the lock is held and another process
    // of the same path is running. The test tries the lock alone, then both, then the process
    // alone, and expects a refusal in the middle case only.
    void secondInstanceRefused()
    {
        const QString installer = makeInstaller(QLatin1String(PIVRA_EXECUTABLE));
        const QString name = QFileInfo(installer).fileName();

        // Another program holds the lock of that name; a copy of the same path keeps running
        // (it retries removing a file that nobody may remove).
        const QString lockPath = runtimeDirectory() + "/" + name + "1234865.lock";
        // The test process holds the lock itself. Its own path is not the installer's, so the
        // first run finds the lock taken but no second instance. The file name has to match the
        // one the program builds, or the refusal further down would not come about.
        LumoUpdater::LockFile lock(lockPath);
        QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
        const Result alone = run(installer, { "list" });
        QVERIFY2(consoleRefused(alone, "list"), qPrintable(alone.out + alone.err));

        QProcess first;
        first.setProcessEnvironment(environment());
        first.start(installer, keepsRunning());
        // Having started is enough. The lock is held by the test, so the first copy does not need
        // to get any further before the others are tried.
        QVERIFY(first.waitForStarted());
        const Result second = run(installer, { "update" });
        const Result graphical = run(installer, {});
        // The copy is stopped and the lock released before the results are checked, because a
        // failing check returns from the function at once and would skip the clean-up.
        first.kill();
        first.waitForFinished();
        QVERIFY(lock.unlock());

        const QString refusal = QString::fromLatin1("Another %1 instance is already running. Wait until it "
                                                    "finishes, close it, or restart your system.").arg(name);
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.out.contains("Warning: " + refusal), qPrintable(second.out));
        QCOMPARE(second.err, QString());
        QCOMPARE(graphical.exitCode, 1);
        QVERIFY2(graphical.out.contains("Warning: " + refusal), qPrintable(graphical.out));

        // Without the lock held, one more process of that path is no reason to refuse.
        first.start(installer, keepsRunning());
        QVERIFY(first.waitForStarted());
        const Result unlocked = run(installer, { "list" });
        first.kill();
        first.waitForFinished();
        QVERIFY2(consoleRefused(unlocked, "list"), qPrintable(unlocked.out + unlocked.err));
        // Comes after the last run, so it covers the test's own unlock as well as the programs
        // that used the same lock name.
        QVERIFY2(!QFileInfo::exists(lockPath), "lock file left behind");
    }

    // Another user holds lock files under every name the start might use and runs a
    // process that carries the program's path (a copy of the program itself, or any
    // program started under that name, which shows only in its command line to users
    // other than root). Neither keeps this user's run from starting; a second instance
    // of this user's own still does.
    void otherUsersCannotBlockTheStart_data()
    {
        QTest::addColumn<bool>("runAsRoot");
        QTest::addColumn<bool>("sameUser");
        QTest::newRow("root, another user runs the program") << true << false;
        QTest::newRow("a user, root runs a program under its name") << false << false;
        QTest::newRow("root, its own second instance") << true << true;
    }

    void otherUsersCannotBlockTheStart()
    {
        QFETCH(bool, runAsRoot);
        QFETCH(bool, sameUser);
        if (geteuid() != 0)
            QSKIP("needs root to run as two users");
        for (const char *program : { "setpriv", "flock", "bash" }) {
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                QSKIP("setpriv, flock and bash are needed to act as two users");
        }
        const QString installer = makeInstaller(QLatin1String(PIVRA_EXECUTABLE));
        const QString name = QFileInfo(installer).fileName();
        // A prefix for a command line: what follows it runs as user 65534 without supplementary
        // groups. An empty prefix means running as root.
        const QStringList asNobody { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
        const QStringList asVictim = runAsRoot ? QStringList() : asNobody;
        // Works out who holds the locks. Root against another user gives true and false, so nobody
        // holds them; a user against root gives false and false, so root does; and root against
        // itself gives true and true, so root again.
        const QStringList asHolder = (runAsRoot == sameUser) ? QStringList() : asNobody;

        // The shared temporary folder, as /tmp is; no runtime folder, so that the start
        // falls back to it.
        const QString tmp = path("tmp");
        QVERIFY(QDir().mkpath(tmp) && QFile::setPermissions(tmp, QFileDevice::Permissions(0x7777)));
        // Qt's permissions have no sticky bit, so it is set with chmod(). With it, users may
        // create files here but not remove those of others.
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        QVERIFY(makeNobodyFolder());
        // Each side gets the home and cache of its own user, but TMPDIR is the same for both.
        // Otherwise they would look for the locks in different folders and never meet.
        const auto environmentOf = [this, &tmp](const QStringList &as) {
            QProcessEnvironment environment = this->environment(!as.isEmpty());
            environment.insert("TMPDIR", tmp);
            environment.remove("XDG_RUNTIME_DIR");
            return environment;
        };

        // Every lock file name a user might get: the plain one and one per user id.
        QStringList holder = asHolder;
        // Builds a nested command: flock on the first file runs flock on the second, which runs
        // flock on the third, which runs the program added below. The three locks stay held for as
        // long as that program lives.
        for (const QString &suffix : { QString(), QStringLiteral("-0"), QStringLiteral("-65534") })
            holder << "flock" << tmp + "/" + name + "1234865" + suffix + ".lock";
        // In both rows where the tested start runs as root, the holder runs the real copy. In the
        // remaining row bash replaces itself with sleep under the installer's path, so the name is
        // in the command line while the executable is a different one.
        if (sameUser || runAsRoot)
            holder << installer << keepsRunning();
        else
            holder << "bash" << "-c" << "exec -a \"$0\" sleep 600" << installer;
        QProcess held;
        held.setProcessEnvironment(environmentOf(asHolder));
        held.start(holder.first(), holder.mid(1));
        QVERIFY(held.waitForStarted());
        // Held once the program of that name is there.
        const auto programThere = [&installer] {
            QProcess pgrep;
            // Matches the whole command line, which must begin with the installer's path and go on
            // with arguments. The flock and bash processes mention the path further back and do
            // not count. The path is escaped because it is used as a regular expression.
            pgrep.start("pgrep", { "-f", "-x", QRegularExpression::escape(installer) + " .*" });
            return pgrep.waitForFinished() && pgrep.exitCode() == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(programThere(), 30000);
        for (const QString &suffix : { QString(), QStringLiteral("-0"), QStringLiteral("-65534") })
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tmp + "/" + name + "1234865" + suffix + ".lock"), 30000);

        QProcess victim;
        victim.setProcessEnvironment(environmentOf(asVictim));
        // The first element is the program to start: setpriv for the ordinary user, the installer
        // itself for root.
        const QStringList command = asVictim + QStringList { installer, "list" };
        victim.start(command.first(), command.mid(1));
        // The outcome is kept and checked only after the holder has been killed, so a start that
        // hangs does not leave the other processes behind.
        const bool finished = victim.waitForFinished(60000);
        held.kill();
        held.waitForFinished();
        // The kill reaches only the outer flock: what holds the locks goes with it.
        QProcess::execute("pkill", { "-KILL", "-f", "-x", QRegularExpression::escape(installer) + " .*" });
        QVERIFY(finished);
        // Put into the same structure that run() returns, in the order exit code, output, errors,
        // so that consoleRefused() can be used on it.
        const Result result { victim.exitCode(), QString::fromLocal8Bit(victim.readAllStandardOutput()),
            QString::fromLocal8Bit(victim.readAllStandardError()) };

        const QString refusal = QString::fromLatin1("Another %1 instance is already running. Wait until it "
                                                    "finishes, close it, or restart your system.").arg(name);
        // Sharing a user with the holder is what makes the difference. As list is a listing
        // command, the refusal is looked for on standard error.
        if (sameUser) {
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.err.contains("Warning: " + refusal), qPrintable(result.out + result.err));
        } else {
            // The missing refusal is not proof enough, as the start might have failed earlier. The
            // installer's usual answer to list shows that it got past the instance check to the
            // front end.
            QVERIFY2(!result.out.contains(refusal), qPrintable(result.out + result.err));
            QVERIFY2(consoleRefused(result, "list"), qPrintable(result.out + result.err));
        }
    }
};

// The test itself only needs an event loop for processes and sockets, so it is built on
// QCoreApplication and opens no display of its own. The .moc file is included after the class
// because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(tst_SDKApp)
#include "tst_sdkapp.moc"
