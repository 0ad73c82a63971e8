/*
 * Starts the built program as a separate process and checks what can be seen from outside: exit
 * code, output and error text, files removed or kept, the open file limit and the libraries
 * loaded. Most tests go through run(), which waits for the end and returns the collected result;
 * those that need the process itself use QProcess directly. Both take their environment from
 * g_runFolder, so initTestCase() has to fill it before any run. Tests that depend on root rights
 * or on tools such as setpriv are skipped where these are not available.
 */
#include <QtTest/QtTest>

#include "apptestutils.h"
#include "programrun.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Where the runs keep their home, cache and temporary files: a folder of the test's.
QString g_runFolder;

} // namespace

// The program entry as users meet it: the real executable driven as a process.
class tst_ProgramEntry : public QObject
{
    Q_OBJECT

    using Result = ApartRun;

    // A member, so the folder exists as long as the test object and is deleted with it. Its path
    // is copied to g_runFolder because the static helpers cannot reach a member.
    QTemporaryDir m_runDir;

    // The default environment is evaluated at each call, not once at the declaration, so it sees
    // the folder that initTestCase() has set.
    static Result run(const QStringList &arguments, const QString &program = QLatin1String(PIVRA_EXECUTABLE),
        const QProcessEnvironment &environment = environmentWithin(g_runFolder))
    {
        ProgramRun how;
        how.environment = environment;
        // One minute, so that a program that hangs does not block the whole test run.
        how.timeoutMs = 60000;
        return runProgramApart(program, arguments, how);
    }

    // Spelt in two halves so that this test binary does not hold the marker itself.
    static QByteArray marker() { return QByteArray("OrvoInstallerCreation") + QByteArray("TimeMark"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runDir.isValid());
        g_runFolder = m_runDir.path();
        // Both folders are made before the first run; mkpath() creates "home" along with ".cache".
        QVERIFY(QDir().mkpath(g_runFolder + "/home/.cache") && QDir().mkpath(g_runFolder + "/tmp"));
    }

    // "helpShown" says whether the output starts with the usage line. "err" is the complete error
    // output including its line break, so an additional message makes a row fail.
    void exitCodesAndMessages_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("helpShown");
        QTest::addColumn<QString>("err");

        // For instance, arg("system-proxy, no-proxy") completes this to "The following options are
        // mutually exclusive: system-proxy, no-proxy." with a line break.
        const QString exclusive = QLatin1String("The following options are mutually exclusive: %1.\n");
        const QString notFirst = QLatin1String("Found command but it is not given as the first positional "
            "argument. \"%1\" given.\n");
        const QString twoCommands = QLatin1String("2 commands provided, only one can be used at a time.\n");

        QTest::newRow("help") << QStringList { "--help" } << 0 << true << QString();
        // The message lists the options in the order of their group, not as typed: --no-proxy is
        // given first but named second.
        QTest::newRow("proxy options, group order")
            << QStringList { "--no-proxy", "--system-proxy" } << 1 << true << exclusive.arg("system-proxy, no-proxy");
        QTest::newRow("kind options, group order")
            << QStringList { "--updater", "--su" } << 1 << true << exclusive.arg("start-updater, updater");
        QTest::newRow("message answers")
            << QStringList { "--da", "--am", "--rm" } << 1 << true
            << exclusive.arg("accept-messages, reject-messages, default-answer");
        QTest::newRow("server and client")
            << QStringList { "--sc", "x", "--ss", "DEBUG" } << 1 << true << exclusive.arg("start-server, start-client");
        QTest::newRow("two commands") << QStringList { "install", "list" } << 1 << true << twoCommands;
        // Both words stand for the same command, but they are counted as typed, which makes two.
        QTest::newRow("short and long form") << QStringList { "in", "install" } << 1 << true << twoCommands;
        // Asking for help keeps the exit code at 0, yet the error about the commands is still
        // printed.
        QTest::newRow("help with two commands") << QStringList { "--help", "li", "se" } << 0 << true << twoCommands;
        // The proxy options conflict as well, but the number of commands is reported first and
        // alone.
        QTest::newRow("conflict and two commands: only the count")
            << QStringList { "--np", "--sp", "up", "rm" } << 1 << true << twoCommands;
        QTest::newRow("package before the command")
            << QStringList { "A", "install" } << 1 << true << notFirst.arg("A");
        // The misplaced argument is repeated in the message with its value masked, so
        // "Password=hunter2" must come out as "Password=******".
        QTest::newRow("misplaced command keeps a secret hidden")
            << QStringList { "Password=hunter2", "install" } << 1 << true << notFirst.arg("Password=******");
        QTest::newRow("wrong server mode") << QStringList { "--start-server", "bogus" } << 1 << true
                                           << QString("Wrong argument(s) for option --start-server\n");
        // The production mode needs all three parts, mode, socket name and key; here the key is
        // left out.
        QTest::newRow("production without key") << QStringList { "--ss", "PRODUCTION,socket" } << 1 << true
                                                << QString("Wrong argument(s) for option --start-server\n");
        // The refusal concerns root only, so the row exists only when the test itself runs as
        // root.
        if (geteuid() == 0) {
            QTest::newRow("debug server as root")
                << QStringList { "--start-server", "debug,,," } << 1 << false
                << QString("The helper server does not run as root in debug mode.\n");
        }
        // The complaint about the empty value goes to the standard output, so the error output
        // stays empty; emptyCleanupValue() checks the text.
        QTest::newRow("cleanup-update-only without value")
            << QStringList { "--cleanup-update-only=" } << 0 << false << QString();
        // A file that is already gone counts as success and produces no message.
        QTest::newRow("cleanup-update-only, no such file")
            << QStringList { "--cleanup-update-only", "/nonexistent/orvo-leftover" } << 0 << false << QString();
    }

    void exitCodesAndMessages()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, helpShown);
        QFETCH(QString, err);

        const Result result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // Comparing two booleans catches both directions: help that is missing and help that
        // should not appear.
        QCOMPARE(result.out.startsWith(QLatin1String("Usage: ")), helpShown);
        QCOMPARE(result.err, err);
    }

    void helpText()
    {
        const Result result = run({ "-h" });
        QCOMPARE(result.exitCode, 0);
        // The usage line names the program by the path it was started with.
        QVERIFY(result.out.startsWith(QLatin1String("Usage: ") + PIVRA_EXECUTABLE
            + " [options] command <args> <key=value>\n"));
        QVERIFY(result.out.contains("\nCommands:\n  in, install - "));
        QVERIFY(result.out.contains("--ss, --start-server <mode, socketname, key>"));
        // This also covers "cleanup-update-only", which contains the same text. The program
        // accepts these options, but the help does not list them.
        QVERIFY(!result.out.contains("cleanup-update"));
        QVERIFY(!result.out.contains("maintenancetool-arguments"));
    }

    void emptyCleanupValue()
    {
        const Result result = run({ "--cleanup-update-only=" });
        QCOMPARE(result.out, QString("Invalid value for option cleanup-update-only\n"));
    }

    // The version request takes precedence: help or invalid arguments beside it change neither the
    // output nor the exit code.
    void versionBlock_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("version") << QStringList { "--version" };
        QTest::newRow("short, with help") << QStringList { "-v", "--help" };
        QTest::newRow("with invalid arguments") << QStringList { "--version", "--np", "--sp", "in", "rm" };
    }

    void versionBlock()
    {
        QFETCH(QStringList, arguments);
        const Result result = run(arguments);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QString());
        const QStringList lines = result.out.split(QLatin1Char('\n'));
        // Four lines that each end in a line break split into five pieces, the last one empty. The
        // executable as built has no creation time line; creationTimeStamp() covers that one.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QString("Orvo Version: %1, built with Qt %2.").arg(ORVO_VERSION_STR, QT_VERSION_STR));
        // A one-digit day may be padded with a space, as in "Jan  2 2026", which is why the first
        // place of the day allows a space or a digit.
        QVERIFY2(QRegularExpression("^Build date: [A-Z][a-z]{2} [ 0-9]\\d \\d{4}$").match(lines.at(1)).hasMatch(),
            qPrintable(lines.at(1)));
        QVERIFY2(QRegularExpression("^Orvokit SHA1: ([0-9a-f]{40}|unknown)$").match(lines.at(2)).hasMatch(),
            qPrintable(lines.at(2)));
        QVERIFY2(lines.at(3).startsWith("Libarchive version: libarchive 3."), qPrintable(lines.at(3)));
        QCOMPARE(lines.at(4), QString());
    }

    void creationTimeStamp()
    {
        QFile binary(QLatin1String(PIVRA_EXECUTABLE));
        QVERIFY(binary.open(QIODevice::ReadOnly));
        QByteArray content = binary.readAll();
        const qsizetype at = content.indexOf(marker());
        QVERIFY2(at >= 0, "creation-time field not found in the executable");
        // The search starts one byte behind the first hit, so a second copy anywhere in the file
        // is found. With two copies it would be unclear which field to stamp.
        QCOMPARE(content.indexOf(marker(), at + 1), qsizetype(-1));
        // Ties the number 29, also used for the replacement below, to the real length of the
        // marker: with a marker of another length this comparison fails.
        QCOMPARE(content.mid(at, 29), marker());

        // Stamp a copy the way the installer assembler does: same bytes, NUL padded.
        const QByteArray stamp("2026-01-02 - 03:04:05");
        // The stamp has 21 characters, so 8 NUL bytes fill the field up to 29. Keeping the length
        // is essential, as any shift would move all later parts of the executable.
        content.replace(at, 29, stamp + QByteArray(29 - stamp.size(), '\0'));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile copy(dir.filePath("pivra"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(content), content.size());
        // Closed before the start: the data must be on its way to the file, and Linux refuses to
        // execute a file that is still open for writing.
        copy.close();
        // A newly created file is not executable, so the permission has to be added.
        QVERIFY(copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const Result result = run({ "--version" }, copy.fileName());
        QCOMPARE(result.exitCode, 0);
        // The stamped copy prints one line more than the original, as the last line of the version
        // block.
        QVERIFY2(result.out.endsWith("\nInstaller creation time: 2026-01-02 - 03:04:05\n"), qPrintable(result.out));
    }

    void cleanupRemovesRegularFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("old-tool");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // The exit code alone would not prove the removal, as a missing file gives 0 too; hence
        // the checks on the message and on the file.
        const Result result = run({ "--cleanup-update-only", path });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QString("Removed leftover file: %1 after update.\n").arg(path));
        QVERIFY(!QFileInfo::exists(path));
    }

    // Starts the program with real user nobody and effective user root on a file that nobody
    // may not remove, so that the program keeps retrying; wrapper runs before it.
    static bool startRetryingCleanup(QProcess *process, const QTemporaryDir &dir, const QStringList &wrapper = {})
    {
        // Others may look into the folder but not change it.
        if (!QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
            return false;
        }
        // Created by the test's own user, which the calling test requires to be root.
        QFile file(dir.filePath("root-only"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.close();
        // setpriv sets the real user to 65534 but leaves the effective user at 0, so the program
        // starts with rights its caller does not have. An empty wrapper makes setpriv itself the
        // first word, which is the program to start.
        const QStringList command = wrapper
            + QStringList { "setpriv", "--ruid=65534", "--euid=0", PIVRA_EXECUTABLE, "--cleanup-update-only",
                  file.fileName() };
        process->setProcessEnvironment(environmentWithin(g_runFolder));
        process->start(command.first(), command.mid(1));
        return process->waitForStarted();
    }

    void cleanupNeverWithRaisedRights()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs root and setpriv to start the program with raised rights");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the folder and so destroyed before it: a process still running is ended
        // before its files are deleted.
        QProcess process;
        QVERIFY(startRetryingCleanup(&process, dir));
        // Tried once, as the real user, and not waited on.
        QVERIFY2(process.waitForFinished(60000), "waited on the file instead of trying once");
        // Effective root could have deleted the file, so its survival shows that those rights were
        // not used.
        QVERIFY2(QFileInfo::exists(dir.filePath("root-only")), "removed with raised rights");
    }

    // "limits" is written as prlimit expects it, soft limit then hard limit; "soft" is the value
    // the program should arrive at.
    void openFileLimit_data()
    {
        QTest::addColumn<QString>("limits");
        QTest::addColumn<QString>("soft");
        // Without CAP_SYS_RESOURCE a hard limit cannot be raised: stay below the current one.
        struct rlimit current;
        QVERIFY(getrlimit(RLIMIT_NOFILE, &current) == 0);
        const QString hard = QString::number(qMin<rlim_t>(current.rlim_max, 65536));
        // A soft limit cannot exceed the hard one, so 10240 is reachable only when the hard limit
        // is above it; otherwise the two rows are left out.
        if (current.rlim_max > 10240) {
            // With a hard limit of 65536 this passes "65536:65536" and the next row "256:65536";
            // both should end at 10240, once from above and once from below.
            QTest::newRow("high soft limit lowered") << hard + ":" + hard << "10240";
            QTest::newRow("raised to 10240") << "256:" + hard << "10240";
        }
        // The hard limit of 4096 is below 10240, so the program can only go up to 4096.
        QTest::newRow("raised to the hard limit") << "1024:4096" << "4096";
    }

    void openFileLimit()
    {
        QFETCH(QString, limits);
        QFETCH(QString, soft);
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()
            || QStandardPaths::findExecutable("prlimit").isEmpty()) {
            QSKIP("needs root, setpriv and prlimit to watch a running program");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The helper server stays up for a while without a connection.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess process;
        process.setProcessEnvironment(environmentWithin(g_runFolder));
        // prlimit sets the limits and then replaces itself with the program, so the process number
        // stays the same and can be used for /proc below.
        process.start("prlimit", { "--nofile=" + limits, PIVRA_EXECUTABLE, "--start-server",
                                     "PRODUCTION," + dir.filePath("socket") + ",key" });
        QVERIFY(process.waitForStarted());
        // Reads the current soft limit of the running process, or an empty string when the file or
        // the line is not available, which the polling below treats as not yet reached.
        const auto softLimit = [&process] {
            QFile file(QString::fromLatin1("/proc/%1/limits").arg(process.processId()));
            if (!file.open(QIODevice::ReadOnly))
                return QString();
            for (const QByteArray &line : file.readAll().split('\n')) {
                // After simplified() the line reads like "Max open files 4096 4096 files": words 0
                // to 2 are the label, word 3 is the soft limit and word 4 the hard one.
                if (line.startsWith("Max open files"))
                    return QString::fromLatin1(line.simplified().split(' ').value(3));
            }
            return QString();
        };
        // Polled because the program changes its limit some time after the start; waitForStarted()
        // only tells that prlimit was launched.
        QTRY_COMPARE_WITH_TIMEOUT(softLimit(), soft, 10000);
        // The server would otherwise go on waiting for a connection.
        process.kill();
        process.waitForFinished();
    }

    void verboseGraphicalRunNamesTheBuild()
    {
        const Result result = run({ "-d" });
        QCOMPARE(result.exitCode, 1);
        const QStringList lines = result.out.split(QLatin1Char('\n'));
        // One piece fewer than the five of --version; the checks below cover the first three
        // lines.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(0).startsWith("Orvo Version: "));
        QVERIFY(lines.at(1).startsWith("Build date: "));
        QVERIFY(lines.at(2).startsWith("Orvokit SHA1: "));
    }

    // The libraries the dynamic linker initialises for a run, by file name.
    static QStringList initialisedLibraries(const QStringList &arguments)
    {
        QProcessEnvironment environment = environmentWithin(g_runFolder);
        // Makes the dynamic linker of glibc report its work on the error output, where run() picks
        // it up.
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        // Lets the graphical start work on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Result result = run(arguments, QLatin1String(PIVRA_EXECUTABLE), environment);
        QStringList libraries;
        // Captures the path up to the next white space; "calling init: /usr/lib/libQt6Core.so.6"
        // ends up in the list as "libQt6Core.so.6".
        static const QRegularExpression init(QStringLiteral("calling init: (\\S+)"));
        for (auto it = init.globalMatch(result.err); it.hasNext();)
            libraries.append(QFileInfo(it.next().captured(1)).fileName());
        return libraries;
    }

    // A console start maps no window library, no libcurl and no libcrypto; a
    // graphical run opens the window module that the program carries, with the
    // window libraries.
    void windowLibrariesOnlyForWindows()
    {
        const QStringList console = initialisedLibraries({ "--version" });
        // Also guards the checks below: if the linker's report were missing or had another form,
        // the list would be empty and each "not loaded" check would pass without meaning.
        QVERIFY2(console.filter(QStringLiteral("libQt6Core.so")).size() == 1, qPrintable(console.join(' ')));
        // filter() matches parts of names, so "libcurl" finds the library whatever follows in its
        // file name.
        for (const char *library : { "libQt6Gui.so", "libQt6Widgets.so", "libQt6UiTools.so", "libcurl",
                 "libcrypto.so" })
            QVERIFY2(console.filter(QLatin1String(library)).isEmpty(), qPrintable(console.join(' ')));

        // Fails at start-up (no payload) after the window module was opened.
        const QStringList graphical = initialisedLibraries({});
        // Exactly one hit each: the library is there and was not loaded from a second place.
        for (const char *library : { "libQt6Gui.so", "libQt6Widgets.so" })
            QVERIFY2(graphical.filter(QLatin1String(library)).size() == 1, qPrintable(graphical.join(' ')));
        QVERIFY2(graphical.filter(QStringLiteral("libcurl")).isEmpty(), qPrintable(graphical.join(' ')));
    }

    void cleanupKeepsLinksAndDirectories_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("symbolic link to a file") << true;
        QTest::newRow("directory") << false;
    }

    void cleanupKeepsLinksAndDirectories()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("precious");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QString path = dir.filePath("leftover");
        // A link points to a real file with content, so the test would notice if the program
        // followed it and removed the target.
        if (link)
            QVERIFY(QFile::link(target, path));
        else
            QVERIFY(QDir(dir.path()).mkdir("leftover"));

        // cleanup-update goes on with the run afterwards.
        const Result result = run({ "--cleanup-update", path, "--bogus" });
        // The unknown option --bogus ends the run after the cleanup, and its message behind the
        // first one shows that the program went on.
        QCOMPARE(result.out, QString());
        QVERIFY2(result.err.startsWith("Leftover file is not a regular file, not removed: " + path + "\n"
                     "Unknown option: bogus\n"), qPrintable(result.err));
        // Holds for both rows: the link must still be a link, and the directory must not have
        // become one.
        QVERIFY(QFileInfo(path).isSymLink() == link);
        // exists() follows links, so for the link row this needs the target as well.
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(tst_ProgramEntry)
#include "tst_programentry.moc"
