/*
 * Checks the script object QFileDialog where no graphical dialog can be shown. automaticAnswers
 * works in this process: it stores an answer in a PackageManagerCore, evaluates a call and
 * compares the result and the log line. console instead writes a control script, starts a separate
 * program on it through ConsoleProbe and searches that program's log for the outcome. Both take
 * their paths from a Fixture, whose fill() turns the placeholders of the data rows into real
 * paths, because the temporary directory is known only at run time.
 */
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <iostream>
#include <sstream>

#include "consoleprobe.h"
#include "logrecorder.h"
#include "errors.h"
#include "loggingutils.h"
#include "packagemanagercore.h"
#include "qfiledialogproxy.h"
#include "scriptengine.h"

using namespace Tessel;

namespace {

// Writes a control script whose run() returns the value of the expression. An empty path means the
// file could not be opened or written completely, so callers have to check it.
QString writeControlScript(const QTemporaryDir &dir, const QString &expression)
{
    const QString path = dir.filePath(QLatin1String("control.qs"));
    QFile file(path);
    const QByteArray content = "function Controller() {}\n"
                               "Controller.prototype.run = function() { return "
        + expression.toUtf8() + "; };\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// A fresh directory with one empty file in it; "@dir@" and "@file@" in a text
// stand for them.
struct Fixture
{
    // The members are initialised before this body runs, so the path in file is already complete
    // when the empty file is created from it.
    Fixture()
    {
        QFile touch(file);
        created = touch.open(QIODevice::WriteOnly);
    }

    bool isValid() const { return dir.isValid() && created; }

    // Works on its own copy of the text, so data rows stay unchanged. With /tmp/x as directory,
    // "@dir@/missing" becomes "/tmp/x/missing"; a text without placeholders comes back as it is.
    QString fill(QString text) const
    {
        return text.replace(QLatin1String("@dir@"), dir.path())
            .replace(QLatin1String("@file@"), file);
    }

    // Has to be declared before file, whose initialiser asks it for a path; members are
    // initialised in the order of their declaration.
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String("file.txt"));
    bool created = false;
};

} // namespace

class tst_QFileDialogProxy : public QObject
{
    Q_OBJECT

private slots:
    void automaticAnswers_data();
    void automaticAnswers();
    void withoutCoreOrScript();
    void console_data();
    void console();
};

// The identifier is the key under which the answer is stored. Without one in the call, the keys
// are GetExistingDirectory and GetExistingFile. The third argument differs between the two
// functions: it is the identifier for a directory, but the filter for a file.
void tst_QFileDialogProxy::automaticAnswers_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("directory, two arguments")
        << "QFileDialog.getExistingDirectory('Pick', '/')" << "GetExistingDirectory" << "@dir@"
        << "@dir@" << "Automatic answer for \"GetExistingDirectory\": \"@dir@\"";
    QTest::newRow("file, three arguments")
        << "QFileDialog.getOpenFileName('Pick', '/', '*.txt')" << "GetExistingFile" << "@file@"
        << "@file@" << "Automatic answer for \"GetExistingFile\": \"@file@\"";
    QTest::newRow("own identifier")
        << "QFileDialog.getExistingDirectory('Pick', '/', 'TargetDirectory')"
        << "TargetDirectory" << "@dir@" << "@dir@"
        << "Automatic answer for \"TargetDirectory\": \"@dir@\"";
    // An answer is checked against the disk before it is used. One that fails gives an empty
    // result and a log line that has the identifier without quotes; it is not a script error.
    QTest::newRow("missing directory")
        << "QFileDialog.getExistingDirectory('Pick', '/')" << "GetExistingDirectory"
        << "@dir@/missing" << ""
        << "Automatic answer for GetExistingDirectory: Directory '@dir@/missing' not found.";
    QTest::newRow("a directory is no file")
        << "QFileDialog.getOpenFileName('Pick', '/', '*')" << "GetExistingFile" << "@dir@" << ""
        << "Automatic answer for GetExistingFile: File '@dir@' not found.";
    QTest::newRow("a file is no directory")
        << "QFileDialog.getExistingDirectory('Pick', '/')" << "GetExistingDirectory" << "@file@"
        << "" << "Automatic answer for GetExistingDirectory: Directory '@file@' not found.";
}

void tst_QFileDialogProxy::automaticAnswers()
{
    QFETCH(QString, expression);
    QFETCH(QString, identifier);
    QFETCH(QString, answer);
    QFETCH(QString, result);
    QFETCH(QString, logLine);

    const Fixture fixture;
    QVERIFY(fixture.isValid());

    PackageManagerCore core;
    core.setCommandLineInstance(true);
    // The second answer for the same identifier has to win. Were the first kept, its path would
    // turn up in the result or the log line.
    core.setFileDialogAutomaticAnswer(identifier, QLatin1String("/replaced/below"));
    core.setFileDialogAutomaticAnswer(identifier, fixture.fill(answer));
    ScriptEngine engine(&core);

    // An answer never touches standard input.
    std::istringstream input("typed\n");
    std::streambuf *previous = std::cin.rdbuf(input.rdbuf());
    // std::cin must get its own buffer back before input is destroyed. The guard is declared after
    // input and therefore runs first, also when a check fails.
    const auto restore = qScopeGuard([previous] { std::cin.rdbuf(previous); });

    LogRecorder log;
    const QJSValue value = engine.evaluate(expression);
    QVERIFY2(!value.isError(), qPrintable(value.toString()));
    QCOMPARE(value.toString(), fixture.fill(result));
    QVERIFY2(log.lines().contains(fixture.fill(logLine)), qPrintable(log.lines().join('\n')));
    std::string rest;
    // The typed line must still be there to read, which shows that the evaluation took nothing
    // from standard input.
    QVERIFY(std::getline(std::cin, rest));
    QCOMPARE(rest, std::string("typed"));
}

void tst_QFileDialogProxy::withoutCoreOrScript()
{
    // Without a graphical application the console form answers, even with no
    // core to ask; outside a script its failure is an exception.
    QFileDialogProxy proxy(nullptr);
    // The exception is expected only for redirected output. On a terminal the proxy would have a
    // user to ask, so the test is skipped there.
    if (!LoggingHandler::instance().outputRedirected())
        QSKIP("needs standard output that is not a terminal, as under ctest");
    QVERIFY_THROWS_EXCEPTION(Error, proxy.getExistingDirectory("Pick", "/"));
}

void tst_QFileDialogProxy::console_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("logLine");

    // The streams travel through the data table as plain int, which needs no meta type
    // registration; console() casts them back.
    const int pipe = int(Stream::Pipe);
    const int terminal = int(Stream::Terminal);
    // The path is offered on standard input, yet the call fails because the output is no terminal.
    // The doubled backslash makes a visible backslash and n, so the whole error is expected on one
    // line. The text stops at the quote before the cache path, since only its beginning is
    // compared.
    QTest::newRow("redirected output without answer")
        << pipe << "QFileDialog.getExistingDirectory('Pick a folder', '/')" << QStringList()
        << QByteArray("@dir@\n")
        << "ERROR Error: User input is required but the output device is not associated with "
           "a terminal. \\nThis may be solved by restarting the application after clearing "
           "the cache from: \""
        << "No answer available for \"GetExistingDirectory\": \"Pick a folder\"";
    QTest::newRow("redirected output with answer")
        << pipe << "QFileDialog.getOpenFileName('Pick', '/', '*')"
        << QStringList { "--answer", "GetExistingFile=@file@" } << QByteArray()
        << "RESULT @file@" << "Automatic answer for \"GetExistingFile\": \"@file@\"";
    QTest::newRow("terminal, typed directory")
        << terminal << "QFileDialog.getExistingDirectory('Pick a folder', '/')" << QStringList()
        << QByteArray("@dir@\n") << "RESULT @dir@" << "GetExistingDirectory: Pick a folder: ";
    // For a file the identifier is the fourth argument. The outcome "RESULT " with nothing behind
    // the space stands for an empty result.
    QTest::newRow("terminal, typed missing file")
        << terminal << "QFileDialog.getOpenFileName('Pick', '/', '*', 'License')"
        << QStringList() << QByteArray("@dir@/none\n") << "RESULT "
        << "File '@dir@/none' not found.";
    // Nothing is typed, so console() closes the input at once. The end of input then counts as an
    // empty path, which is reported as not found.
    QTest::newRow("terminal, end of input")
        << terminal << "QFileDialog.getExistingDirectory('Pick', '/')" << QStringList()
        << QByteArray() << "RESULT " << "Directory '' not found.";
}

void tst_QFileDialogProxy::console()
{
    QFETCH(int, output);
    QFETCH(QString, expression);
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, typed);
    QFETCH(QString, outcome);
    QFETCH(QString, logLine);

    const Fixture fixture;
    QVERIFY(fixture.isValid());

    QStringList arguments;
    for (const QString &argument : qAsConst(answers))
        arguments.append(fixture.fill(argument));
    const QString script = writeControlScript(fixture.dir, expression);
    QVERIFY(!script.isEmpty());
    // The script path comes last, after an --answer option and its value where the row has them.
    arguments.append(script);

    ConsoleProbe probe(SCRIPTPROBE, Stream::Pipe, Stream(output), arguments);
    if (!probe.started())
        return;
    probe.write(fixture.fill(QString::fromUtf8(typed)).toUtf8());
    // One question reads one line: the input is closed only after the answer.
    if (typed.isEmpty())
        probe.closeInput();
    QVERIFY2(probe.finish(), qPrintable(probe.log()));

    const QStringList lines = probe.log().split(QLatin1Char('\n'));
    const QString expected = fixture.fill(outcome);
    // The first line with either prefix is the outcome; the other lines of the log are skipped.
    // Accepting both prefixes lets an unexpected error show up in the failure text.
    const auto found = std::find_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
        return line.startsWith(QLatin1String("RESULT ")) || line.startsWith(QLatin1String("ERROR "));
    });
    QVERIFY2(found != lines.cend(), qPrintable(probe.log()));
    // An error is compared by its beginning because a path of the running system follows. A result
    // has to match completely, or a wrong path would pass where "RESULT " is expected.
    if (expected.startsWith(QLatin1String("ERROR ")))
        QVERIFY2(found->startsWith(expected), qPrintable(*found));
    else
        QCOMPARE(*found, expected);
    // This looks for a complete line, so the prompt has to match up to its trailing space.
    QVERIFY2(lines.contains(fixture.fill(logLine)), qPrintable(probe.log()));
}

// Creates only a QCoreApplication. withoutCoreOrScript depends on that, as a graphical application
// would rule out the console form.
QTEST_GUILESS_MAIN(tst_QFileDialogProxy)

#include "tst_qfiledialogproxy.moc"
