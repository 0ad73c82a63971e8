/*
 * Checks how MessageBoxHandler answers questions on a console, in two ways. The parser for a
 * single typed line is called in this process, with std::cin reading from a string. Whole
 * questions run in a separate probe program whose input and output are a pipe or a terminal,
 * because the answer depends on what the streams are. Those tests build the probe's arguments,
 * feed it text, wait for it to finish and then compare its answers and its log.
 */
#include <QtTest/QtTest>

#include <iostream>
#include <sstream>


#include "consoleprobe.h"
#include "messageboxhandler.h"

using namespace Tessel;

namespace {

// Writes a button value the way the probe's arguments take it, with the prefix and in base 16:
// QMessageBox::Retry becomes "0x80000".
QString hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

} // namespace

class tst_MessageBoxHandlerConsole : public QObject
{
    Q_OBJECT

private slots:
    void askAnswerFromUser_data();
    void askAnswerFromUser();
    void consoleAnswers_data();
    void consoleAnswers();
    void endlessInvalidFeedIsBounded();
    void terminalRetriesUntilValidAndStopsAtEndOfInput();
};

void tst_MessageBoxHandlerConsole::askAnswerFromUser_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("accepted");
    // The value expected in the result even when the line is refused. -1 is what the test puts
    // there before the call, so it means the call left the result alone.
    QTest::addColumn<int>("answer");

    const int yesNo = QMessageBox::Yes | QMessageBox::No;
    const int retryCancel = QMessageBox::Retry | QMessageBox::Cancel;
    QTest::newRow("YES") << QByteArray("YES") << yesNo << true << int(QMessageBox::Yes);
    QTest::newRow("y") << QByteArray("y") << yesNo << true << int(QMessageBox::Yes);
    QTest::newRow("N") << QByteArray("N") << yesNo << true << int(QMessageBox::No);
    QTest::newRow("no") << QByteArray("no") << yesNo << true << int(QMessageBox::No);
    // The short forms stand for Yes and No only, so "y" is refused when neither is offered, and
    // the result stays -1.
    QTest::newRow("y without Yes") << QByteArray("y") << retryCancel << false << -1;
    QTest::newRow("Retry") << QByteArray("Retry") << retryCancel << true
                           << int(QMessageBox::Retry);
    QTest::newRow("retry lower case") << QByteArray("retry") << retryCancel << false << -1;
    // A known name is written to the result before the check against the offered buttons: the call
    // returns false, yet the result holds Ignore. A caller must therefore look at the return value
    // first.
    QTest::newRow("known but not offered") << QByteArray("Ignore") << retryCancel << false
                                           << int(QMessageBox::Ignore);
    // NoButton is a known name with the value 0, so it overwrites the -1, but it is not accepted
    // as an answer.
    QTest::newRow("NoButton") << QByteArray("NoButton") << retryCancel << false << 0;
    QTest::newRow("NoToAll") << QByteArray("NoToAll")
                             << int(QMessageBox::NoToAll | QMessageBox::YesToAll) << true
                             << int(QMessageBox::NoToAll);
    QTest::newRow("empty line") << QByteArray("") << retryCancel << false << -1;
    QTest::newRow("two names") << QByteArray("Retry|Cancel") << retryCancel << false << -1;
}

void tst_MessageBoxHandlerConsole::askAnswerFromUser()
{
    QFETCH(QByteArray, line);
    QFETCH(int, buttons);
    QFETCH(bool, accepted);
    QFETCH(int, answer);

    // The second line is a marker. If the call read more than its own line, "Yes" would be gone
    // when the test looks for it at the end.
    std::istringstream input(line.toStdString() + "\nYes\n");
    std::streambuf *previous = std::cin.rdbuf(input.rdbuf());
    // A failing QCOMPARE returns from the function at once, so the old buffer is put back by a
    // guard. The guard is declared after the string stream and so runs before it is destroyed;
    // otherwise std::cin would keep a dangling buffer.
    const auto restore = qScopeGuard([previous] { std::cin.rdbuf(previous); });

    QMessageBox::StandardButton result = QMessageBox::StandardButton(-1);
    QCOMPARE(MessageBoxHandler::instance()->askAnswerFromUser(result,
        QMessageBox::StandardButtons(buttons)), accepted);
    QCOMPARE(int(result), answer);
    // One line per call: the next line is still there.
    std::string rest;
    QVERIFY(std::getline(std::cin, rest));
    QCOMPARE(rest, std::string("Yes"));
}

void tst_MessageBoxHandlerConsole::consoleAnswers_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("closeInput");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QStringList>("logLines");

    const int pipe = int(Stream::Pipe);
    const int terminal = int(Stream::Terminal);
    const QString retryIgnoreCancel =
        hex(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel);

    // Two questions and two valid lines, yet both answers are Cancel: with output going to a pipe
    // the typed text has no effect.
    QTest::newRow("redirected output rejects without reading")
        << pipe << QStringList { "--buttons", retryIgnoreCancel, "--count", "2" }
        << QByteArray("Retry\nRetry\n") << false
        << QList<int> { QMessageBox::Cancel, QMessageBox::Cancel }
        << QStringList { "probeQuestion : Probe : Continue? Retry|Ignore|Cancel",
               "Answer: \"Cancel\"" };
    QTest::newRow("redirected output, only Ok")
        << pipe << QStringList { "--buttons", hex(QMessageBox::Ok) } << QByteArray() << false
        << QList<int> { QMessageBox::Ok } << QStringList { "Answer: \"Ok\"" };
    QTest::newRow("automatic answer wins over redirection")
        << pipe
        << QStringList { "--buttons", retryIgnoreCancel, "--answer", "probeQuestion=0x80000" }
        << QByteArray() << false << QList<int> { QMessageBox::Retry }
        << QStringList { "Automatic answer for \"probeQuestion\": \"Retry\"" };
    // 0x80000 is Retry, which is not offered here. The default then answers straight away,
    // although the output is a terminal and nothing is typed.
    QTest::newRow("automatic answer not offered")
        << terminal
        << QStringList { "--buttons", hex(QMessageBox::Ok), "--default", hex(QMessageBox::Ok),
               "--answer", "probeQuestion=0x80000" }
        << QByteArray() << false << QList<int> { QMessageBox::Ok }
        << QStringList { "Invalid answer \"Retry\" for \"probeQuestion\". Using default value "
                         "\"Ok\" instead." };
    // Unlike the same question with redirected output, which gives Ok, this one gives NoButton and
    // expects no particular log line.
    QTest::newRow("terminal, single button, no default")
        << terminal << QStringList { "--buttons", hex(QMessageBox::Ok) } << QByteArray() << false
        << QList<int> { QMessageBox::NoButton } << QStringList {};
    QTest::newRow("terminal, typed yes")
        << terminal << QStringList {} << QByteArray("YES\n") << false
        << QList<int> { QMessageBox::Yes } << QStringList { "probeQuestion : Probe : Continue? Yes|No" };
    // Button names are case sensitive: "retry" is refused and asked again, then "Retry" is taken.
    QTest::newRow("terminal, retry after refused word")
        << terminal << QStringList { "--buttons", retryIgnoreCancel }
        << QByteArray("retry\nRetry\n") << false << QList<int> { QMessageBox::Retry }
        << QStringList { "Invalid answer, please retry" };
    QTest::newRow("terminal, accept all")
        << terminal << QStringList { "--buttons", retryIgnoreCancel, "--action", "1" }
        << QByteArray() << false << QList<int> { QMessageBox::Retry }
        << QStringList { "Answer: \"Retry\"" };
    QTest::newRow("terminal, press default button")
        << terminal
        << QStringList { "--buttons", retryIgnoreCancel, "--default", hex(QMessageBox::Ignore),
               "--action", "3" }
        << QByteArray() << false << QList<int> { QMessageBox::Ignore }
        << QStringList { "Answer: \"Ignore\"" };
    QTest::newRow("terminal, press default button without one")
        << terminal << QStringList { "--buttons", retryIgnoreCancel, "--action", "3" }
        << QByteArray() << false << QList<int> { QMessageBox::NoButton }
        << QStringList { "Answer: \"NoButton\"" };
    // The second question meets an input that has already ended and must still get the default,
    // not wait.
    QTest::newRow("end of input gives the default")
        << terminal
        << QStringList { "--buttons", retryIgnoreCancel, "--default", hex(QMessageBox::Ignore),
               "--count", "2" }
        << QByteArray() << true << QList<int> { QMessageBox::Ignore, QMessageBox::Ignore }
        << QStringList {};
    // Without arguments the probe offers Yes and No. "maybe" is refused, the input ends, and with
    // no default the rejecting button, No, is the answer.
    QTest::newRow("end of input without default rejects")
        << terminal << QStringList {} << QByteArray("maybe\n") << true
        << QList<int> { QMessageBox::No } << QStringList { "Invalid answer, please retry" };
}

void tst_MessageBoxHandlerConsole::consoleAnswers()
{
    QFETCH(int, output);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, typed);
    QFETCH(bool, closeInput);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, logLines);

    // The input is a pipe in each row; only the output changes, so "terminal" in a row's name
    // speaks of the output.
    ConsoleProbe probe(MESSAGEBOXPROBE, Stream::Pipe, Stream(output), arguments);
    // A check that fails inside the probe's constructor can leave only that constructor, so the
    // test has to stop itself here.
    if (QTest::currentTestFailed())
        return;
    if (!typed.isEmpty())
        probe.write(typed);
    // The input stays open unless the row closes it: a probe that waits for
    // more input than the row gives does not finish.
    if (closeInput)
        probe.closeInput();
    QVERIFY2(probe.finish(), qPrintable(probe.log()));
    QCOMPARE(probe.results(), answers);
    const QStringList lines = probe.log().split(QLatin1Char('\n'));
    // A whole log line must match, but its place does not matter and other lines may surround it.
    // An empty list checks nothing.
    for (const QString &expected : logLines)
        QVERIFY2(lines.contains(expected), qPrintable(expected + "\nin:\n" + probe.log()));
}

void tst_MessageBoxHandlerConsole::endlessInvalidFeedIsBounded()
{
    // "y" fits no offered button; a feed that never ends must not keep the
    // question open for ever.
    ConsoleProbe probe(MESSAGEBOXPROBE, Stream::Pipe, Stream::Terminal,
        { "--buttons", hex(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel) });
    if (QTest::currentTestFailed())
        return;
    QByteArray feed;
    // The feed has to be longer than MaxUnattendedRetries. The pipe stays open, so with fewer
    // lines the probe would wait for more and not finish.
    for (int i = 0; i < 50; ++i)
        feed.append("y\n");
    probe.write(feed);
    QVERIFY2(probe.finish(), qPrintable(probe.log()));
    QCOMPARE(probe.results(), QList<int> { QMessageBox::Cancel });
    // The refusal that reaches the limit rejects the question and no longer asks for a retry,
    // hence one message less: a limit of 10 would give 9.
    QCOMPARE(probe.log().count(QLatin1String("Invalid answer, please retry")),
        MessageBoxHandler::MaxUnattendedRetries - 1);
}

void tst_MessageBoxHandlerConsole::terminalRetriesUntilValidAndStopsAtEndOfInput()
{
    ConsoleProbe probe(MESSAGEBOXPROBE, Stream::Terminal, Stream::Terminal,
        { "--buttons", hex(QMessageBox::Abort | QMessageBox::Retry), "--count", "2" });
    if (QTest::currentTestFailed())
        return;
    // A person may get it wrong more often than a feed is allowed to.
    QByteArray typed;
    // Two wrong words more than a piped feed may give, so the test fails if the limit is applied
    // to a terminal as well.
    for (int i = 0; i < MessageBoxHandler::MaxUnattendedRetries + 2; ++i)
        typed.append("again\n");
    typed.append("Retry\n");
    probe.write(typed);
    // End of input on a terminal for the second question.
    probe.write(QByteArray(1, '\x04'));
    QVERIFY2(probe.finish(), qPrintable(probe.log()));
    // Abort is the rejecting answer because Cancel is not offered. The extra parentheses keep the
    // comma in the list from splitting the macro's arguments.
    QCOMPARE(probe.results(), (QList<int> { QMessageBox::Retry, QMessageBox::Abort }));
    QCOMPARE(probe.log().count(QLatin1String("Invalid answer, please retry")),
        MessageBoxHandler::MaxUnattendedRetries + 2);
}

// The tests open no window, so a plain core application is enough and no display is needed.
QTEST_GUILESS_MAIN(tst_MessageBoxHandlerConsole)

#include "tst_messageboxhandlerconsole.moc"
