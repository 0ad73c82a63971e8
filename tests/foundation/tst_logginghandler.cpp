/*
 * Checks the logging classes on two levels. Prefixes, verbosity steps and what a flush passes on
 * are tested by direct calls in this process. What depends on a real standard output, a crash or
 * concurrent writers is tested by starting the program behind LOGGING_HELPER with a mode word and
 * a log path, then comparing its output with the log it leaves. stripTimes() makes both comparable
 * by dropping time stamps and marking lines without one. Logs go to a fresh temporary folder per
 * test, but direct calls share the handler from LoggingHandler::instance(), so a changed level
 * must be put back.
 */
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "loggingutils.h"

using namespace Tessel;

// Anchored at both ends, so nothing may stand before or after the header on its line. The " +"
// before the day admits a padded single digit, as in "Mon Jan  5 09:07:03 2024".
static const char HeaderPattern[] =
    R"(^\*{37} Invoked: \w{3} \w{3} +\d{1,2} \d\d:\d\d:\d\d \d{4}$)";

// Records what a flush hands to its output.
class RecordingOutput : public VerboseWriterOutput
{
public:
    // The given result is returned from each write(), which lets a test play a working or a
    // failing output.
    explicit RecordingOutput(bool result) : m_result(result) {}
    bool write(const QString &fileName, QIODevice::OpenMode openMode, const QByteArray &data) override
    {
        ++calls;
        // The parameter hides the member of the same name, so this-> is needed here and for data.
        this->fileName = fileName;
        mode = openMode;
        this->data = data;
        return m_result;
    }
    // Zero after a flush means that the writer returned without using its output at all.
    int calls = 0;
    QString fileName;
    // Has no value before the first write(), so compare calls first.
    QIODevice::OpenMode mode;
    QByteArray data;

private:
    bool m_result;
};

// The log lines without their time stamps.
static QStringList stripTimes(const QByteArray &text)
{
    // Takes "[12] Warning: x" to "Warning: x". Only digits in brackets at the line start, followed
    // by one blank, count as a stamp.
    static const QRegularExpression stamp(QLatin1String(R"(^\[\d+\] )"));
    QStringList lines;
    for (const QByteArray &raw : text.split('\n')) {
        QString line = QString::fromUtf8(raw);
        // Splitting text that ends in a line feed leaves an empty last part, which is no line.
        // Blank lines in the middle are dropped as well, so a test that cares about them must
        // split the text itself.
        if (line.isEmpty())
            continue;
        // A missing stamp is made visible in the result. Otherwise an unstamped line would compare
        // equal to a stamped one. The log header is the one line expected to carry this mark.
        if (line.contains(stamp))
            line.remove(stamp);
        else
            line.prepend(QLatin1String("<no stamp> "));
        lines.append(line);
    }
    return lines;
}

static bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Comparing the count with the size also turns a short write into false. The file is closed
    // when the local object goes out of scope, before a caller starts the helper.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

static QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that can't be opened apart from an empty one, and shows up in the
    // failure message.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// What the "lines" mode has to show on standard output, in this order. The log of such a run holds
// two lines more, the header and "hidden debug", and the tests derive their line counts from this
// list's size.
static const QStringList ShownLines {
    QLatin1String("Warning: text (f.cpp:12, void f())"),
    QLatin1String("Warning: no position"),
    QLatin1String("info text (g.cpp:7, )"),
    QLatin1String("Critical: quoted"),
    QLatin1String("shown debug")
};

class tst_LoggingHandler : public QObject
{
    Q_OBJECT

private:
    // Blocks until the helper has ended, for at most 60 seconds, so callers can read exit code and
    // output at once. A failed check leaves only this function. The caller goes on to its own
    // checks.
    void runHelper(QProcess &process, const QStringList &arguments)
    {
        process.start(QLatin1String(LOGGING_HELPER), arguments);
        QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    }

private slots:
    void trimAndPrepend_data()
    {
        // The type is passed as a plain int and cast back to QtMsgType in trimAndPrepend().
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug") << int(QtDebugMsg) << "plain" << "plain";
        QTest::newRow("info") << int(QtInfoMsg) << "plain" << "plain";
        QTest::newRow("warning") << int(QtWarningMsg) << "w" << "Warning: w";
        QTest::newRow("critical") << int(QtCriticalMsg) << "c" << "Critical: c";
        QTest::newRow("fatal") << int(QtFatalMsg) << "f" << "Fatal: f";
        // Both the blank at the end and the enclosing quotes go, although the closing quote isn't
        // the last character here.
        QTest::newRow("quoted with blank") << int(QtDebugMsg) << "\"a b\" " << "a b";
        // A lone quote is first and last character at once. It must be removed just once, leaving
        // an empty text behind the prefix.
        QTest::newRow("one quote") << int(QtWarningMsg) << "\"" << "Warning: ";
        // Only one blank is taken off, so "x" plus two blanks keeps one of them.
        QTest::newRow("two blanks keep one") << int(QtDebugMsg) << "x  " << "x ";
        // The text ends with a quote but doesn't start with one, so it isn't an enclosing pair and
        // stays.
        QTest::newRow("quote inside only") << int(QtDebugMsg) << "say \"hi\"" << "say \"hi\"";
    }

    void trimAndPrepend()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(LoggingHandler::instance().trimAndPrepend(QtMsgType(type), text), expected);
    }

    void verbosityLevel()
    {
        // This is the process-wide handler. The test expects it at Quiet and steps it back there
        // at the end.
        LoggingHandler &handler = LoggingHandler::instance();
        QCOMPARE(handler.verboseLevel(), LoggingHandler::Quiet);
        handler.setVerbose(false);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::Quiet);
        QVERIFY(!handler.isVerbose());
        handler.setVerbose(true);
        QVERIFY(handler.isVerbose());
        handler.setVerbose(true);
        // The third step up has to stop at VeryVerbose. Had it been counted beyond that, the two
        // steps down below would not reach Quiet.
        handler.setVerbose(true);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::VeryVerbose);
        handler.setVerbose(false);
        handler.setVerbose(false);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::Quiet);

        LoggingHandler::VerbosityLevel level = LoggingHandler::Verbose;
        // Unlike the built-in postfix operator, this one returns a reference to the operand after
        // the change. The address comparison proves that it's no copy, and level is VeryVerbose
        // from here on.
        LoggingHandler::VerbosityLevel &raised = level++;
        QCOMPARE(&raised, &level);
        QCOMPARE(raised, LoggingHandler::VeryVerbose);
        // At either end of the range the operators leave the level as it is.
        QCOMPARE(level++, LoggingHandler::VeryVerbose);
        level = LoggingHandler::Quiet;
        QCOMPARE(level--, LoggingHandler::Quiet);
    }

    void linesOnRedirectedOutput()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QLatin1String("InstallationLog.txt"));
        QProcess process;
        // QProcess connects the helper's standard output to a pipe, so the helper doesn't see a
        // terminal.
        runHelper(process, { QLatin1String("lines"), log });
        QCOMPARE(process.exitCode(), 0);

        const QByteArray out = process.readAllStandardOutput();
        QVERIFY2(!out.contains('\r') && !out.contains("progress"), out.constData());
        QCOMPARE(stripTimes(out), ShownLines);
        // The pattern runs over the whole output, so the multiline option is needed for ^ and $ to
        // match at single lines. This checks the stamp itself, which stripTimes() has removed from
        // the comparison above.
        const QRegularExpression warning(QLatin1String(
            R"(^\[\d+\] Warning: text \(f\.cpp:12, void f\(\)\)$)"),
            QRegularExpression::MultilineOption);
        QVERIFY2(QString::fromUtf8(out).contains(warning), out.constData());

        // The log keeps the quiet debug line too, but never a progress line.
        const QStringList logLines = stripTimes(readFile(log));
        // Five shown lines, the header and the hidden debug line make seven.
        QCOMPARE(logLines.size(), ShownLines.size() + 2);
        QVERIFY2(logLines.first().contains(QRegularExpression(QLatin1String(
            R"(^<no stamp> \*{37} Invoked: )"))), qPrintable(logLines.first()));
        QCOMPARE(logLines.mid(1), QStringList { QLatin1String("hidden debug") } + ShownLines);
    }

    // Gives the helper a pseudo terminal as standard output and reads the other end, since
    // progress text is expected only there.
    void progressOnTerminal()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            QSKIP("no pseudo terminal available to stand in for a console");
        // The checks below return early on failure, so closing is left to the guard.
        auto closeMaster = qScopeGuard([master] { ::close(master); });
        // Both calls must succeed before the slave side can be opened.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        struct termios raw;
        // Raw mode turns off output processing. Otherwise the terminal would change "\n" to "\r\n"
        // and the exact text expected at the end would not match.
        QVERIFY(::tcgetattr(slave, &raw) == 0);
        ::cfmakeraw(&raw);
        QVERIFY(::tcsetattr(slave, TCSANOW, &raw) == 0);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess process;
        // Runs in the child between fork and exec, where only async-signal-safe calls such as
        // dup2() are allowed. It replaces the pipe that QProcess has set up as standard output.
        process.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
        process.start(QLatin1String(LOGGING_HELPER),
            { QLatin1String("lines"), dir.filePath(QLatin1String("log")) });
        // The slave must stay open until the child has its copy. The result is checked only after
        // the close, so that a failed start doesn't leave the descriptor open.
        const bool started = process.waitForStarted();
        ::close(slave);
        QVERIFY(started);

        QByteArray out;
        bool finished = false;
        // Reads until the helper has ended and a further poll brings no data. That extra round
        // picks up what was written between the last empty poll and the exit.
        while (true) {
            struct pollfd fd { master, POLLIN, 0 };
            // A hang-up without data is reported without POLLIN and falls through to the check for
            // the end.
            if (::poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN)) {
                char chunk[4096];
                const ssize_t n = ::read(master, chunk, sizeof chunk);
                if (n > 0) {
                    out.append(chunk, n);
                    continue;
                }
            }
            if (finished)
                break;
            // With 0 this only takes note of an exit and doesn't wait. It returns false for a
            // process already known to have ended, hence the look at the state.
            finished = process.waitForFinished(0) || process.state() == QProcess::NotRunning;
        }
        QCOMPARE(process.exitCode(), 0);

        // Progress ends in a carriage return instead of a line feed, and the "[" of the next stamp
        // follows directly, so the next line overwrites it on screen.
        QVERIFY2(out.contains("Critical: quoted\nprogress 50%\r["), out.constData());
        const QByteArray log = readFile(dir.filePath(QLatin1String("log")));
        QVERIFY2(!log.contains("progress"), log.constData());
    }

    void twoRunsAppendTwoSections()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QLatin1String("InstallationLog.txt"));
        for (int run = 0; run < 2; ++run) {
            QProcess process;
            // With this mask a file created with 0644 would end up as 0600. The mode check below
            // therefore passes only if the mask doesn't decide the log's permissions.
            process.setChildProcessModifier([] { ::umask(077); });
            runHelper(process, { QLatin1String("lines"), log });
            QCOMPARE(process.exitCode(), 0);
        }

        struct stat st;
        QVERIFY(::stat(QFile::encodeName(log).constData(), &st) == 0);
        // The mask drops the file type bits and keeps permissions, set-id and sticky bits.
        QCOMPARE(int(st.st_mode & 07777), 0644);

        const QList<QByteArray> lines = readFile(log).split('\n');
        const QRegularExpression header { QLatin1String(HeaderPattern) };
        QList<int> headers;
        for (int i = 0; i < lines.size(); ++i) {
            if (QString::fromUtf8(lines.at(i)).contains(header))
                headers.append(i);
        }
        // 5 + 2 = 7 lines per run, so the headers stand at 0 and 7 and the split gives 2 * 7 + 1 =
        // 15 parts. A blank line between the runs would fail this.
        const int section = ShownLines.size() + 2;
        QCOMPARE(headers, (QList<int> { 0, section }));
        QCOMPARE(lines.size(), 2 * section + 1); // and the empty rest after the last line feed
    }

    void fatalFlushesLog()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QLatin1String("InstallationLog.txt"));
        QProcess process;
        runHelper(process, { QLatin1String("fatal"), log });
        // A fatal message ends the helper abnormally, so the log has to be written before that
        // happens.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);

        const QStringList expected { QLatin1String("before fatal"),
            QLatin1String("Fatal: boom (f.cpp:3, void f())") };
        QCOMPARE(stripTimes(process.readAllStandardOutput()), expected);
        const QStringList logLines = stripTimes(readFile(log));
        // The size is tested first because first() must not be called on an empty list.
        QVERIFY2(logLines.size() == 3 && logLines.first().contains(QLatin1String(" Invoked: ")),
            qPrintable(logLines.join(QLatin1Char('\n'))));
        QCOMPARE(logLines.mid(1), expected);
    }

    void manyThreads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QLatin1String("InstallationLog.txt"));
        QProcess process;
        runHelper(process, { QLatin1String("threads"), log });
        QCOMPARE(process.exitCode(), 0);

        const QRegularExpression line(QLatin1String(R"(^thread (\d+) line (\d+)$)"));
        // Returns an empty string if all is well and otherwise the fault, since the QVERIFY macros
        // can't be used in a function that returns a value.
        auto check = [&line](const QStringList &lines) {
            QSet<QString> seen;
            for (const QString &text : lines) {
                // Text of two threads mixed in one line fails here.
                if (!line.match(text).hasMatch())
                    return QString::fromLatin1("malformed line: ") + text;
                seen.insert(text);
            }
            // Both counts are needed: 16000 lines with fewer distinct ones mean a repeated and a
            // lost line, while the set alone would hide repeats.
            return seen.size() == 16 * 1000 && lines.size() == 16 * 1000
                ? QString() : QString::fromLatin1("%1 lines, %2 distinct").arg(lines.size()).arg(seen.size());
        };
        const QString outFault = check(stripTimes(process.readAllStandardOutput()));
        QVERIFY2(outFault.isEmpty(), qPrintable(outFault));
        // Leaves out the header, which doesn't fit the pattern.
        const QString logFault = check(stripTimes(readFile(log)).mid(1));
        QVERIFY2(logFault.isEmpty(), qPrintable(logFault));
    }

    void failedWriteLeavesFileAlone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QLatin1String("InstallationLog.txt"));
        QVERIFY(writeFile(log, "earlier run\n"));

        QProcess process;
        runHelper(process, { QLatin1String("limit"), log });
        QCOMPARE(process.exitCode(), 0);
        // Compared as raw bytes, because the helper prints this result without a stamp.
        QCOMPARE(process.readAllStandardOutput(), QByteArray("flush=false\n"));
        // The old content must be neither cut off nor followed by part of the new section.
        QCOMPARE(readFile(log), QByteArray("earlier run\n"));
    }

    void flushWithoutTarget()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        VerboseWriter writer;
        RecordingOutput output(true);
        writer.appendLine(QLatin1String("first"));
        // Without a file name, or with one in a folder that doesn't exist, flush() reports success
        // but leaves the output alone and keeps the lines.
        QVERIFY(writer.flush(&output));
        writer.setFileName(dir.filePath(QLatin1String("missing/InstallationLog.txt")));
        QVERIFY(writer.flush(&output));
        QCOMPARE(output.calls, 0);

        // Still collecting: the next flush with a usable name has both lines.
        writer.appendLine(QLatin1String("second"));
        writer.setFileName(dir.filePath(QLatin1String("InstallationLog.txt")));
        QVERIFY(writer.flush(&output));
        QCOMPARE(output.calls, 1);
        // The line feed before "first" ends the header line.
        QVERIFY(output.data.endsWith("\nfirst\nsecond\n"));
        // ReadWrite (0x3), Append (0x4) and Text (0x10) add up to 0x17.
        QCOMPARE(int(output.mode), 0x17);
    }

    void failedFlushKeepsContentForRetry()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        VerboseWriter writer;
        writer.setFileName(dir.filePath(QLatin1String("InstallationLog.txt")));
        writer.appendLine(QLatin1String("line"));

        RecordingOutput failing(false);
        QVERIFY(!writer.flush(&failing));
        RecordingOutput retry(true);
        QVERIFY(writer.flush(&retry));
        // The second attempt gets the same bytes, header included, so the failure neither loses
        // nor doubles anything.
        QCOMPARE(retry.data, failing.data);
        QCOMPARE(retry.fileName, dir.filePath(QLatin1String("InstallationLog.txt")));

        // Closed for good after a successful flush.
        writer.appendLine(QLatin1String("late"));
        RecordingOutput after(true);
        // With nothing left to write flush() still returns true, so only the call count shows that
        // the late line was not passed on.
        QVERIFY(writer.flush(&after));
        QCOMPARE(after.calls, 0);
    }

    void plainOutputAppends()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QLatin1String("InstallationLog.txt"));
        QVERIFY(writeFile(log, "earlier run\n"));

        VerboseWriter writer;
        writer.setFileName(log);
        writer.appendLine(QString::fromUtf8("gr\u00fc\u00dfe"));
        PlainVerboseWriterOutput output;
        QVERIFY(writer.flush(&output));

        const QList<QByteArray> lines = readFile(log).split('\n');
        // The old line, the header, the new line and the empty rest after the last line feed.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QByteArray("earlier run"));
        QVERIFY2(QString::fromUtf8(lines.at(1)).contains(QRegularExpression(QLatin1String(HeaderPattern))),
            lines.at(1).constData());
        // The text must arrive as UTF-8 and without a stamp: the writer stores lines as it gets
        // them.
        QCOMPARE(lines.at(2), QString::fromUtf8("gr\u00fc\u00dfe").toUtf8());

        // The parent folders are missing, so the file can't be created and write() has to return
        // false.
        QVERIFY(!PlainVerboseWriterOutput().write(dir.filePath(QLatin1String("no/such/dir")),
            QIODevice::ReadWrite | QIODevice::Append, QByteArray("x")));
    }
};

QTEST_GUILESS_MAIN(tst_LoggingHandler)
#include "tst_logginghandler.moc"
