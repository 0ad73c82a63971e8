/*
 * Exercises helper functions of PackageManagerCore by calling them from C++ with real programs,
 * files and a pseudo terminal, which ties it to Unix systems. The tests build their own cores and
 * temporary directories as they need them; findPath, findLibrary and versionMatches are static and
 * need no core. Two things reach beyond a single test: the logging rules set once at the start,
 * and the standard input of the process, which is exchanged and then put back. Where a program
 * ends or writes in its own time, the result is polled.
 */
#include "errors.h"
#include "operationdriver.h"
#include "logrecorder.h"
#include "packagemanagercore.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using Tessel::PackageManagerCore;

namespace {

// Creates or truncates the file. With the default argument 0 bytes are written and expected, so an
// empty file counts as success. The file is closed on return.
bool writeFile(const QString &path, const QByteArray &content = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Standard input replaced for the life of the object.
class StandardInput
{
public:
    // The member is initialized before the body runs, so the old input is duplicated before dup2
    // overwrites descriptor 0. The given descriptor stays with the caller, who still has to close
    // it.
    explicit StandardInput(int fd) : m_saved(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StandardInput()
    {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

} // namespace

class tst_ScriptUtilities : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other functions. Debug messages of the install log are
    // switched on here because processes() compares its lines.
    void initTestCase()
    {
        OperationDriver::initLibrary();
        QLoggingCategory::setFilterRules(QStringLiteral("orvo.installer.installlog.debug=true"));
    }

    // The result is a list of output and exit code, in that order; an empty list stands for a call
    // that failed. A nonzero exit code is not such a failure.
    void execute_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QString>("stdInCodec");
        QTest::addColumn<QString>("stdOutCodec");
        QTest::addColumn<QVariantList>("result");

        const QString sh = "/bin/sh";
        QTest::newRow("missing program") << "/nonexistent/program" << QStringList() << QString()
            << "latin1" << "latin1" << QVariantList();
        QTest::newRow("input copied to output") << "/bin/cat" << QStringList() << "abc" << "latin1"
            << "latin1" << QVariantList({ "abc", 0 });
        // The literal gives an empty but not null string, unlike the QString() of other rows. wc
        // finishes when its input ends, so the 0 also shows that the input was closed.
        QTest::newRow("empty input is input") << sh << QStringList({ "-c", "wc -c" }) << ""
            << "latin1" << "latin1" << QVariantList({ "0\n", 0 });
        // With sh -c the argument after the command becomes $0, which the command prints without a
        // newline. The variable is filled from TargetDir, set to /opt/app in the test, and gives
        // /opt/app/bin.
        QTest::newRow("exit code, variables replaced") << sh
            << QStringList({ "-c", "printf %s \"$0\"; exit 4", "@TargetDir@/bin" }) << QString()
            << "latin1" << "latin1" << QVariantList({ "/opt/app/bin", 4 });
        QTest::newRow("codecs") << "/bin/cat" << QStringList() << "\u00e9" << "UTF-8" << "UTF-8"
            << QVariantList({ "\u00e9", 0 });
        QTest::newRow("unknown output codec") << "/bin/cat" << QStringList() << "abc" << "latin1"
            << "no-such-codec" << QVariantList();
    }

    void execute()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdIn);
        QFETCH(QString, stdInCodec);
        QFETCH(QString, stdOutCodec);
        QFETCH(QVariantList, result);

        PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        QCOMPARE(core.execute(program, arguments, stdIn, stdInCodec, stdOutCodec), result);
    }

    // A bad codec leaves no program behind waiting for input.
    void executeLeavesNoProgramOnBadCodec()
    {
        QTemporaryDir dir;
        // The copy has a path of its own, so other cat processes on the machine cannot be taken
        // for this one. cat would wait for input for as long as its pipe stays open.
        const QString program = dir.filePath("waiter");
        QVERIFY(QFile::copy("/bin/cat", program));
        PackageManagerCore core;
        QCOMPARE(core.execute(program, {}, "abc", "no-such-codec"), QVariantList());
        QVERIFY(!core.isProcessRunning(program));
    }

    void executeDetached()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        core.setValue("Out", dir.filePath("out"));
        QVERIFY(core.executeDetached("/bin/sh", { "-c", "pwd > \"$0\"", "@Out@" }, dir.path()));
        // The shell creates the file before pwd writes to it, so the size is awaited, not mere
        // existence. A detached program cannot be waited for, hence the polling.
        QTRY_VERIFY(QFileInfo(dir.filePath("out")).size() > 0);
        QFile out(dir.filePath("out"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll().trimmed(), QFile::encodeName(dir.path()));
        QVERIFY(!core.executeDetached(dir.filePath("missing")));
    }

    void environmentVariable()
    {
        PackageManagerCore core;
        QCOMPARE(core.environmentVariable(QString()), QString());
        qputenv("ORVO_SCRIPT_TEST_VALUE", QString("gr\u00fc\u00df").toUtf8());
        QCOMPARE(core.environmentVariable("ORVO_SCRIPT_TEST_VALUE"), QString("gr\u00fc\u00df"));
        QCOMPARE(core.environmentVariable("ORVO_SCRIPT_TEST_UNSET"), QString());
    }

    void processes()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath("myapp.bin");
        QVERIFY(QFile::copy("/bin/sleep", program));
        QProcess process;
        process.start(program, { "60" });
        QVERIFY(process.waitForStarted());
        const qint64 pid = process.processId();

        PackageManagerCore core;
        // Three forms match: the full path, the file name and the file name without its suffix.
        // Case has to agree, and a path with another directory does not match on the file name
        // alone.
        QVERIFY(core.isProcessRunning(program));
        QVERIFY(core.isProcessRunning("myapp.bin"));
        QVERIFY(core.isProcessRunning("myapp"));
        QVERIFY(!core.isProcessRunning("MYAPP"));
        QVERIFY(!core.isProcessRunning("other/myapp.bin"));

        LogRecorder log("orvo.installer.installlog");
        QVERIFY(core.killProcess(dir.filePath("none")));
        QCOMPARE(log.lines(), QStringList());
        // Written with backslashes, as scripts from other platforms do.
        QString backslashed = program;
        QVERIFY(core.killProcess(backslashed.replace('/', '\\'), 5000));
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(log.lines().value(0), QString("try to kill process %1 (%2)")
            .arg(program).arg(pid));
    }

    // A program that ignores the request to terminate is killed after the wait.
    void killProcessEndsStubbornProgram()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath("stubborn");
        QVERIFY(QFile::copy("/bin/bash", program));
        QProcess process;
        // The empty trap makes bash ignore SIGTERM. The word ready is printed after the trap is
        // set, so waiting for it avoids a kill that arrives too early; read then blocks on the
        // open input pipe.
        process.start(program, { "-c", "trap '' TERM; echo ready; read line" });
        QVERIFY(process.waitForReadyRead(10000));
        QCOMPARE(process.readAll(), QByteArray("ready\n"));

        PackageManagerCore core;
        QVERIFY(core.killProcess(program, 300));
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!core.isProcessRunning(program));
    }

    void allowedRunningProcesses()
    {
        PackageManagerCore core;
        QCOMPARE(core.allowedRunningProcesses(), QStringList());
        core.setAllowedRunningProcesses({ "b", "a", "b" });
        QCOMPARE(core.allowedRunningProcesses(), QStringList({ "b", "a", "b" }));
    }

    void runProgram()
    {
        PackageManagerCore core;
        {
            // No RunProgram value is set yet, so the call must pass silently. The block ends the
            // recorder before the real run.
            LogRecorder log("orvo.installer.installlog");
            core.runProgram();
            QCOMPARE(log.lines(), QStringList());
        }
        QTemporaryDir dir;
        const QString script = dir.filePath("program");
        QVERIFY(writeFile(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n"));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        core.setValue("Dir", dir.path());
        core.setValue("RunProgram", "@Dir@/program");
        core.runProgram();
        QTRY_VERIFY(QFileInfo::exists(dir.filePath("ran")));
    }

    void files()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("text"), "a\r\nb\xc3\xa9"));
        QVERIFY(QDir().mkdir(dir.filePath("subdir")));
        PackageManagerCore core;
        QVERIFY(core.fileExists(dir.filePath("text")));
        QVERIFY(core.fileExists(dir.filePath("subdir")));
        QVERIFY(!core.fileExists(dir.filePath("none")));
        // CR LF becomes a single newline, and the UTF-8 pair c3 a9 becomes one character. An
        // unknown codec or a missing file gives an empty string.
        QCOMPARE(core.readFile(dir.filePath("text"), "UTF-8"), QString("a\nb\u00e9"));
        QCOMPARE(core.readFile(dir.filePath("text"), "no-such-codec"), QString());
        QCOMPARE(core.readFile(dir.filePath("none"), "UTF-8"), QString());
        QCOMPARE(core.toNativeSeparators("/a/b"), QString("/a/b"));
        QCOMPARE(core.fromNativeSeparators("/a/b"), QString("/a/b"));
    }

    void findPath()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(QDir().mkdir(first.filePath("Match.dir")));
        QVERIFY(writeFile(second.filePath(".MATCH.hidden")));
        QVERIFY(writeFile(second.filePath("MATCH.file")));
        // Directories do not count as matches, even with a fitting name. The later calls show that
        // case is ignored, wildcards work and hidden files are found; without a list of
        // directories nothing is found.
        QCOMPARE(PackageManagerCore::findPath("match.dir", { first.path() }), QString());
        QCOMPARE(PackageManagerCore::findPath("match.f*", { first.path(), second.path() }),
            second.filePath("MATCH.file"));
        QCOMPARE(PackageManagerCore::findPath(".match.*", { second.path() }),
            second.filePath(".MATCH.hidden"));
        QCOMPARE(PackageManagerCore::findPath("match.file"), QString());
    }

    // The rows fix the precedence: libfoo.so in either directory, then a versioned libfoo.so.1,
    // then libfoo.a. The kind of file outranks the order of directories, so libfoo.so in the
    // second beats libfoo.so.1 in the first.
    void findLibrary_data()
    {
        QTest::addColumn<QStringList>("firstFiles");
        QTest::addColumn<QStringList>("secondFiles");
        QTest::addColumn<QString>("found"); // %1 first directory, %2 second

        QTest::newRow("shared in a later directory wins over static")
            << QStringList { "libfoo.a" } << QStringList { "libfoo.so" } << "%2/libfoo.so";
        QTest::newRow("versioned shared object") << QStringList { "libfoo.a" }
            << QStringList { "libfoo.so.1.2" } << "%2/libfoo.so.1.2";
        QTest::newRow("unversioned first") << QStringList { "libfoo.so.1" }
            << QStringList { "libfoo.so" } << "%2/libfoo.so";
        QTest::newRow("static only") << QStringList() << QStringList { "libfoo.a" } << "%2/libfoo.a";
        QTest::newRow("other names") << QStringList { "libfoobar.so", "foo.so" } << QStringList()
            << QString();
        QTest::newRow("no macOS names") << QStringList { "libfoo.dylib" } << QStringList() << QString();
    }

    void findLibrary()
    {
        QFETCH(QStringList, firstFiles);
        QFETCH(QStringList, secondFiles);
        QFETCH(QString, found);
        QTemporaryDir first;
        QTemporaryDir second;
        for (const QString &name : firstFiles)
            QVERIFY(writeFile(first.filePath(name)));
        for (const QString &name : secondFiles)
            QVERIFY(writeFile(second.filePath(name)));
        QCOMPARE(PackageManagerCore::findLibrary("foo", { first.path(), second.path() }),
            found.isEmpty() ? QString()
                            : found.replace("%1", first.path()).replace("%2", second.path()));
    }

    void findLibraryInSystemDirectories()
    {
        const QString found = PackageManagerCore::findLibrary("c");
        QVERIFY2(QFileInfo(found).fileName().startsWith("libc.so"), qPrintable(found));
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");
        QTest::newRow("plain is equality") << "2.1" << "2.1" << true;
        QTest::newRow("equality is textual") << "2.1" << "2.1.0" << false;
        QTest::newRow("explicit equality") << "2.1" << "=2.1" << true;
        QTest::newRow(">= above") << "1.5" << ">=1.2" << true;
        QTest::newRow(">= equal") << "1.2" << ">=1.2" << true;
        QTest::newRow("> equal") << "1.2" << ">1.2" << false;
        // Parts are compared as numbers: 10 is above 9, although 1.10 sorts before 1.9 as text.
        QTest::newRow("> above") << "1.10" << ">1.9" << true;
        QTest::newRow("< above") << "3.0" << "<2.0" << false;
        QTest::newRow("< below") << "1.9" << "<2.0" << true;
        QTest::newRow("<= equal") << "2.0" << "<=2.0" << true;
        QTest::newRow("<= below") << "1.0" << "<=2.0" << true;
        QTest::newRow("<= above") << "2.1" << "<=2.0" << false;
        QTest::newRow("<> is not equal") << "2.0" << "<>2.0" << false;
        QTest::newRow("<> below") << "1.0" << "<>2.0" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);
        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void readConsoleLine()
    {
        PackageManagerCore core;
        QVERIFY(core.readConsoleLine("title").isNull());

        core.setCommandLineInstance(true);
        const int devNull = ::open("/dev/null", O_RDONLY);
        QVERIFY(devNull >= 0);
        {
            // Standard output may well be a terminal; standard input is what counts.
            StandardInput input(devNull);
            QVERIFY_THROWS_EXCEPTION(Tessel::Error, core.readConsoleLine());
        }
        ::close(devNull);

        // A pseudo terminal pair plays the console: what is written to the master arrives at the
        // slave as if typed. grantpt and unlockpt have to succeed before the slave can be opened.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        {
            StandardInput input(slave);
            // Six letters and the newline make 7 bytes. The terminal holds the finished line until
            // it is read, so writing first in the same thread does not block.
            QVERIFY(::write(master, "answer\n", 7) == 7);
            QCOMPARE(core.readConsoleLine(), QString("answer"));
            QVERIFY(::write(master, "abcdef\n", 7) == 7);
            QCOMPARE(core.readConsoleLine(QString(), 3), QString("abc"));
        }
        ::close(slave);
        ::close(master);
    }

    void isFileExtensionRegistered()
    {
        PackageManagerCore core;
        QVERIFY(!core.isFileExtensionRegistered("txt"));
    }

    void performOperation()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        core.setValue("TargetDir", dir.path());
        QVERIFY(!core.operationExists("NoSuchOperation"));
        QVERIFY(!core.performOperation("NoSuchOperation", {}));
        QVERIFY(core.operationExists("Mkdir"));
        QVERIFY(!core.operationExists("mkdir"));

        QVERIFY(core.performOperation("Mkdir", { "@TargetDir@/made" }));
        QVERIFY(QFileInfo(dir.filePath("made")).isDir());

        // A failed step is undone: nothing of it stays.
        QVERIFY(writeFile(dir.filePath("source"), "data"));
        // The target lies in a/b, which does not exist, and the copy has to fail. Looking for a,
        // the topmost part, catches directories left behind as well as a partial file.
        QVERIFY(!core.performOperation("Copy", { "@TargetDir@/source", "@TargetDir@/a/b/c" }));
        QVERIFY(!QFileInfo::exists(dir.filePath("a")));
    }
};

// QProcess and the polling need an event loop but no widgets, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_ScriptUtilities)

#include "tst_scriptutilities.moc"
