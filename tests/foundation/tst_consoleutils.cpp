/*
 * Tests the console helpers in two ways: the text functions are called directly with rows of input
 * and expected output, while the credential prompt runs as a child process, once on a pipe and
 * twice on a pseudo-terminal. The child reports what it read in a RESULT line, with user and
 * password in hex and the state of the echo, and then the following input line after NEXT=. In the
 * terminal tests each answer is written only after its prompt has appeared. waitForOutput gathers
 * everything into one buffer, which the final checks search as a transcript.
 */
#include <QtCore/QMetaEnum>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "consoleutils.h"

using namespace Tessel;

namespace {

// Credentials are compared in the hex form the child prints. The plain password can then appear in
// the output only if it was echoed or leaked.
QByteArray hex(const QByteArray &text)
{
    return text.toHex();
}

// Reads from the process until `marker` has appeared in its output.
bool waitForOutput(QProcess &process, QByteArray &output, const QByteArray &marker)
{
    // Output is added to and never consumed, so a marker that is already in the buffer succeeds at
    // once. Each call in a sequence therefore needs a marker that has not appeared before.
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(marker)) {
        if (timer.hasExpired(30000))
            return false;
        // A second without output is no failure while the process runs; the loop just goes on
        // until 30 seconds have passed in total. Once the process has ended, what is left in the
        // pipe is read before deciding.
        if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running) {
            output += process.readAll();
            return output.contains(marker);
        }
        output += process.readAll();
    }
    return true;
}

} // namespace

class tst_ConsoleUtils : public QObject
{
    Q_OBJECT

public:
    // Q_ENUM makes the enumeration known to staticMetaObject, where enumNames looks it up. The
    // values leave gaps, so a value such as 7 has no key.
    enum class Answer { Yes = 1, No = -2 };
    Q_ENUM(Answer)

private:
    // `script` gives the helper a pseudo-terminal as its controlling terminal,
    // so echo is done (and switched) by a real terminal line discipline.
    bool startOnTerminal(QProcess &process, const QString &command)
    {
        // False means that script is missing or did not start; the callers skip the test in both
        // cases.
        const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
        if (script.isEmpty())
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // script runs the command through the shell named in SHELL, so fixing it keeps the
        // tester's login shell out of the result.
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The options suppress script's own messages, pass on the command's exit status and name
        // the command; the typescript goes to /dev/null.
        process.start(script, { QStringLiteral("-qec"), command, QStringLiteral("/dev/null") });
        return process.waitForStarted(30000);
    }

private slots:
    void commaSeparatedLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");
        // A separator is a comma with at most one blank after it, so of the two blanks before d
        // one remains.
        QTest::newRow("separators") << "a,b, c,  d" << QStringList { "a", "b", "c", " d" };
        // The blank between the last two commas belongs to the separator, which leaves an empty
        // entry to be dropped.
        QTest::newRow("empty entries") << ",a,,b, ,c," << QStringList { "a", "b", "c" };
        // Blanks before a comma or at the start belong to the entry and are kept.
        QTest::newRow("one blank only") << " a , b" << QStringList { " a ", "b" };
        QTest::newRow("nothing") << "" << QStringList {};
        QTest::newRow("single") << "my-comp->=1.0" << QStringList { "my-comp->=1.0" };
    }

    void commaSeparatedLists()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QCOMPARE(splitCommaList(text), parts);
        // The same as the separator pattern it stands for.
        QCOMPARE(text.split(QRegularExpression(QStringLiteral("(, |,)")), Qt::SkipEmptyParts),
            parts);
    }

    void htmlToPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs and inline tags")
            << "<p>Fish &amp; <b>chips</b></p><p>done</p>" << "Fish & chips\ndone";
        // The shape of the engine's resolve reasons written to the log.
        QTest::newRow("headings and list items")
            << "<h2><font color=\"red\">Cannot resolve</font></h2><ul><li> A </li><li>B&amp;C</li></ul>"
            << "Cannot resolve\nA\nB&C";
        // Runs of blanks, tabs and line feeds shrink to one blank and vanish next to a line break,
        // while each non-breaking space counts by itself.
        QTest::newRow("white space collapses")
            << "  one\n\t two  <br>three&nbsp;&nbsp;four" << "one two\nthree  four";
        // Decimal 65 is A and hexadecimal 42 is B. An unknown name and a reference without its
        // semicolon stay as written.
        QTest::newRow("character references")
            << "&lt;i&gt;&#65;&#x42;&quot;&apos;&unknown; &amp" << "<i>AB\"'&unknown; &amp";
        // Title, style sheet and comment add nothing to the text, not even the paragraph inside
        // the comment.
        QTest::newRow("comments, styles and attributes")
            << "<html><head><title>T</title><style>p { x }</style></head><!-- <p>no</p> -->"
               "<p align=\"center\">yes</p><br/></html>" << "yes";
        QTest::newRow("plain text") << "just text" << "just text";
        QTest::newRow("empty") << "" << "";
    }

    void htmlToPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(htmlToString(html), text);
    }

    // A box's text on the console: the references of its escaping resolved, the rest as given.
    void unescapedText_data()
    {
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<QString>("text");
        QTest::newRow("escaped names") << QString("Cannot find &quot;a&lt;b&gt;&quot; for &quot;c&amp;d&quot;.")
                                       << "Cannot find \"a<b>\" for \"c&d\".";
        // Decimal 39 and hexadecimal 27 are the same character, the apostrophe.
        QTest::newRow("numeric references") << "&#39;x&#x27;" << "'x'";
        // Unlike htmlToString, this function removes no tags and collapses no white space.
        QTest::newRow("tags, line breaks and blanks stay") << "<b>one</b>\n  two" << "<b>one</b>\n  two";
        QTest::newRow("no reference") << "&unknown; & alone" << "&unknown; & alone";
    }

    void unescapedText()
    {
        QFETCH(QString, escaped);
        QFETCH(QString, text);
        QCOMPARE(unescapeHtml(escaped), text);
        // The way back: escaping turns the ampersand of &unknown; into &amp;, and resolving it
        // once must give the original text again.
        QCOMPARE(unescapeHtml(text.toHtmlEscaped()), text);
    }

    void enumNames_data()
    {
        QTest::addColumn<QByteArray>("enumName");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("key") << QByteArray("Answer") << 1 << "Yes";
        QTest::newRow("negative value") << QByteArray("Answer") << -2 << "No";
        // Neither an unknown value nor an unknown enumeration is an error; both give an empty
        // name.
        QTest::newRow("value without key") << QByteArray("Answer") << 7 << "";
        QTest::newRow("unknown enumerator") << QByteArray("Question") << 1 << "";
    }

    void enumNames()
    {
        QFETCH(QByteArray, enumName);
        QFETCH(int, value);
        QTEST(enumToString(staticMetaObject, enumName.constData(), value), "expected");
    }

    void reservedCharacters_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("message");
        QTest::newRow("clean names") << QStringList { "org.a", "org.b" } << false << "untouched";
        // The first offending name decides: the hyphen in the second name is reported although the
        // third contains a colon.
        QTest::newRow("first offender in list order")
            << QStringList { "org.a", "org.b-1.0", "org:c" } << true
            << "Error: The package directory 'org.b-1.0' contains reserved character '-'. "
               "The character is reserved for separating the version number from the identifier. ";
        // Within one name the colon wins, even though the hyphen stands further left.
        QTest::newRow("colon before hyphen") << QStringList { "a-b:c" } << true
            << "Error: The package directory 'a-b:c' contains reserved character ':'. "
               "The character is reserved for separating the version number from the identifier. ";
    }

    void reservedCharacters()
    {
        QFETCH(QStringList, names);
        // A preset text shows that the message is written only when a reserved character is found.
        QString message = QStringLiteral("untouched");
        QTEST(containsReservedCharacters(&message, names), "found");
        QTEST(message, "message");
    }

    void credentialsFromPipe_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("next");

        // Only the first word of a line counts. The rest of the password line is thrown away, so
        // the next read starts at the third line.
        QTest::newRow("one word per line") << QByteArray("alice\npw1 rest\nnext line\n")
            << QByteArray("alice") << QByteArray("pw1") << QByteArray("next line");
        // The blank ends the user name and the password comes from the same line. The word carol
        // is dropped with the rest of that line.
        QTest::newRow("blank in the user name") << QByteArray("alice pw2 carol\nnext\n")
            << QByteArray("alice") << QByteArray("pw2") << QByteArray("next");
        QTest::newRow("end of input after the user") << QByteArray("alice\n")
            << QByteArray("alice") << QByteArray() << QByteArray();
        QTest::newRow("empty input") << QByteArray() << QByteArray() << QByteArray()
            << QByteArray();
    }

    void credentialsFromPipe()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, next);

        QProcess process;
        process.start(QStringLiteral(CONSOLEPROMPT_HELPER), QStringList());
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
        process.write(input);
        // Closing the channel gives the child an end of input, which the rows with too few lines
        // depend on.
        process.closeWriteChannel();
        QVERIFY2(process.waitForFinished(30000), "the prompt hung on a closed input");

        const QByteArray output = process.readAllStandardOutput();
        // Both prompts and the line feed after the password appear even when nothing could be
        // read.
        QVERIFY2(output.startsWith("Username: Password: \nRESULT "), output.constData());
        QVERIFY2(output.contains("RESULT user=" + hex(user) + " password=" + hex(password)
            + " echo=notty\n"), output.constData());
        QVERIFY2(output.contains("NEXT=" + hex(next) + "\n"), output.constData());
        // Every output contains the empty string, so the search makes sense only for a password
        // that is not empty.
        if (!password.isEmpty())
            QVERIFY2(!output.contains(password), "the password reached the output");
    }

    void credentialsOnTerminal()
    {
        QProcess process;
        if (!startOnTerminal(process, QStringLiteral(CONSOLEPROMPT_HELPER)))
            QSKIP("the program \"script\" is needed to run the prompt on a pseudo-terminal");

        QByteArray output;
        QVERIFY2(waitForOutput(process, output, "Username: "), output.constData());
        process.write("alice\n");
        // The password may be typed only after its prompt; sent earlier, it would be echoed by the
        // terminal before echo is switched off.
        QVERIFY2(waitForOutput(process, output, "Password: "), output.constData());
        process.write("hidden7Q rest of line\n");
        QVERIFY2(waitForOutput(process, output, "RESULT"), output.constData());
        // Sent after the password was read, to see whether the terminal echoes once more.
        process.write("visible\n");
        QVERIFY2(waitForOutput(process, output, "NEXT="), output.constData());
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        // The wait ended as soon as NEXT= arrived; its value may still be on the way and is
        // collected here.
        output += process.readAll();

        // The terminal turns each line feed written to it into a carriage return and a line feed,
        // which is why the strings below contain both.
        QVERIFY2(output.contains("alice"), "the user name was not echoed");
        QVERIFY2(!output.contains("hidden7Q"), output.constData());
        // Exactly one line feed stands in for the one that was not echoed.
        QVERIFY2(output.contains("Password: \r\nRESULT "), output.constData());
        QVERIFY2(output.contains("RESULT user=" + hex("alice") + " password=" + hex("hidden7Q")
            + " echo=on"), output.constData());
        // The terminal echoes again, and the rest of the password line is gone.
        QVERIFY2(output.contains("\r\nvisible\r\n"), output.constData());
        QVERIFY2(output.contains("NEXT=" + hex("visible")), output.constData());
    }

    void interruptedPromptRestoresEcho()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString runner = dir.filePath(QStringLiteral("run.sh"));
        QFile file(runner);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The shell survives the interrupt (a caught signal is reset for the
        // helper) and reports the terminal's state after the helper died.
        file.write("trap : INT\n\"$1\"\necho \"status=$?\"\nstty -a\n");
        file.close();

        QProcess process;
        if (!startOnTerminal(process, QStringLiteral("exec /bin/sh %1 %2")
                .arg(runner, QStringLiteral(CONSOLEPROMPT_HELPER)))) {
            QSKIP("the program \"script\" is needed to run the prompt on a pseudo-terminal");
        }

        QByteArray output;
        QVERIFY2(waitForOutput(process, output, "Username: "), output.constData());
        process.write("alice\n");
        QVERIFY2(waitForOutput(process, output, "Password: "), output.constData());
        process.write("half9Z");
        // Byte 3 is Ctrl+C. The terminal turns it into an interrupt for the foreground processes
        // while the password is half typed and echo is off.
        process.write("\x03");
        QVERIFY2(waitForOutput(process, output, "status="), output.constData());
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        output += process.readAll();

        QVERIFY2(!output.contains("RESULT"), "the helper was not interrupted");
        // A shell reports death by a signal as 128 plus its number; the interrupt is 2, hence 130.
        QVERIFY2(output.contains("status=130"), output.constData());
        QVERIFY2(!output.contains("half9Z"), output.constData());
        // Starts at the status, so that only what stty printed after the helper's end is searched.
        const QString settings = QString::fromLocal8Bit(output.mid(output.indexOf("status=")));
        // White space is required on both sides, so neither -echo nor longer names such as echoe
        // count as echo being on.
        QVERIFY2(settings.contains(QRegularExpression(QStringLiteral("\\secho\\s"))),
            qPrintable(settings));
        QVERIFY2(!settings.contains(QRegularExpression(QStringLiteral("\\s-echo\\s"))),
            qPrintable(settings));
    }
};

QTEST_MAIN(tst_ConsoleUtils)
#include "tst_consoleutils.moc"
