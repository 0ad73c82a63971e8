#include <QtCore/QDeadlineTimer>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "messageboxhandler.h"

extern char **environ;

using namespace Tessel;

namespace {

// How the probe's standard input and output are connected.
enum class Stream { Pipe, Terminal };

// The probe program, started with a pipe or a pseudo terminal as its standard
// input and output; its standard error (the log and the answers) is a pipe.
class Probe
{
public:
    Probe(Stream input, Stream output, const QStringList &arguments)
    {
        int errPipe[2];
        QVERIFY(pipe2(errPipe, O_CLOEXEC) == 0);
        m_err = errPipe[0];
        int childIn = -1;
        int childOut = -1;
        int childErr = errPipe[1];
        int ptyMaster = -1;
        int ptySlave = -1;
        if (input == Stream::Terminal || output == Stream::Terminal) {
            QVERIFY(openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) == 0);
            fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
            fcntl(ptySlave, F_SETFD, FD_CLOEXEC);
            m_terminal = ptyMaster;
        }
        if (input == Stream::Pipe) {
            int inPipe[2];
            QVERIFY(pipe2(inPipe, O_CLOEXEC) == 0);
            childIn = inPipe[0];
            m_in = inPipe[1];
        } else {
            childIn = ptySlave;
            m_in = ptyMaster;
        }
        int outPipe[2] = { -1, -1 };
        if (output == Stream::Pipe) {
            QVERIFY(pipe2(outPipe, O_CLOEXEC) == 0);
            childOut = outPipe[1];
            m_out = outPipe[0];
        } else {
            childOut = ptySlave;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childErr, STDERR_FILENO);

        QByteArrayList argStore { QByteArrayLiteral(MESSAGEBOXPROBE) };
        for (const QString &argument : arguments)
            argStore.append(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &argument : argStore)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        qputenv("QT_MESSAGE_PATTERN", "%{message}");
        const int spawned = posix_spawn(&m_pid, MESSAGEBOXPROBE, &actions, nullptr, argv.data(),
            environ);
        posix_spawn_file_actions_destroy(&actions);
        close(childErr);
        if (input == Stream::Pipe)
            close(childIn);
        if (output == Stream::Pipe)
            close(childOut);
        if (ptySlave >= 0)
            close(ptySlave);
        QVERIFY2(spawned == 0, strerror(spawned));
    }

    ~Probe()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0 && m_in != m_terminal)
            close(m_in);
        for (int fd : { m_out, m_err, m_terminal }) {
            if (fd >= 0)
                close(fd);
        }
    }

    void write(const QByteArray &data)
    {
        QCOMPARE(::write(m_in, data.constData(), size_t(data.size())), ssize_t(data.size()));
    }

    void closeInput()
    {
        if (m_in != m_terminal)
            close(m_in);
        m_in = -1;
    }

    // Reads standard error until the probe ends; false when it does not end in time.
    bool finish(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        bool errOpen = true;
        while (errOpen && !deadline.hasExpired()) {
            pollfd fds[2] = { { m_err, POLLIN, 0 }, { m_out >= 0 ? m_out : m_terminal, POLLIN, 0 } };
            if (poll(fds, fds[1].fd >= 0 ? 2 : 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buffer[4096];
            if (fds[0].revents) {
                const ssize_t n = read(m_err, buffer, sizeof buffer);
                if (n <= 0)
                    errOpen = false;
                else
                    m_errText.append(buffer, n);
            }
            if (fds[1].fd >= 0 && fds[1].revents) {
                // Drained so that the probe never blocks on a full terminal.
                if (read(fds[1].fd, buffer, sizeof buffer) <= 0)
                    fds[1].fd = -1;
            }
        }
        if (errOpen)
            return false;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    QList<int> results() const
    {
        QList<int> answers;
        static const QRegularExpression result(QStringLiteral("^RESULT (-?\\d+)$"),
            QRegularExpression::MultilineOption);
        auto it = result.globalMatch(QString::fromLocal8Bit(m_errText));
        while (it.hasNext())
            answers.append(it.next().captured(1).toInt());
        return answers;
    }

    QString log() const { return QString::fromLocal8Bit(m_errText); }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    int m_terminal = -1;
    QByteArray m_errText;
};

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
    QTest::addColumn<int>("answer");

    const int yesNo = QMessageBox::Yes | QMessageBox::No;
    const int retryCancel = QMessageBox::Retry | QMessageBox::Cancel;
    QTest::newRow("YES") << QByteArray("YES") << yesNo << true << int(QMessageBox::Yes);
    QTest::newRow("y") << QByteArray("y") << yesNo << true << int(QMessageBox::Yes);
    QTest::newRow("N") << QByteArray("N") << yesNo << true << int(QMessageBox::No);
    QTest::newRow("no") << QByteArray("no") << yesNo << true << int(QMessageBox::No);
    QTest::newRow("y without Yes") << QByteArray("y") << retryCancel << false << -1;
    QTest::newRow("Retry") << QByteArray("Retry") << retryCancel << true
                           << int(QMessageBox::Retry);
    QTest::newRow("retry lower case") << QByteArray("retry") << retryCancel << false << -1;
    QTest::newRow("known but not offered") << QByteArray("Ignore") << retryCancel << false
                                           << int(QMessageBox::Ignore);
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

    std::istringstream input(line.toStdString() + "\nYes\n");
    std::streambuf *previous = std::cin.rdbuf(input.rdbuf());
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
    QTest::newRow("automatic answer not offered")
        << terminal
        << QStringList { "--buttons", hex(QMessageBox::Ok), "--default", hex(QMessageBox::Ok),
               "--answer", "probeQuestion=0x80000" }
        << QByteArray() << false << QList<int> { QMessageBox::Ok }
        << QStringList { "Invalid answer \"Retry\" for \"probeQuestion\". Using default value "
                         "\"Ok\" instead." };
    QTest::newRow("terminal, single button, no default")
        << terminal << QStringList { "--buttons", hex(QMessageBox::Ok) } << QByteArray() << false
        << QList<int> { QMessageBox::NoButton } << QStringList {};
    QTest::newRow("terminal, typed yes")
        << terminal << QStringList {} << QByteArray("YES\n") << false
        << QList<int> { QMessageBox::Yes } << QStringList { "probeQuestion : Probe : Continue? Yes|No" };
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
    QTest::newRow("end of input gives the default")
        << terminal
        << QStringList { "--buttons", retryIgnoreCancel, "--default", hex(QMessageBox::Ignore),
               "--count", "2" }
        << QByteArray() << true << QList<int> { QMessageBox::Ignore, QMessageBox::Ignore }
        << QStringList {};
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

    Probe probe(Stream::Pipe, Stream(output), arguments);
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
    for (const QString &expected : logLines)
        QVERIFY2(lines.contains(expected), qPrintable(expected + "\nin:\n" + probe.log()));
}

void tst_MessageBoxHandlerConsole::endlessInvalidFeedIsBounded()
{
    // "y" fits no offered button; a feed that never ends must not keep the
    // question open for ever.
    Probe probe(Stream::Pipe, Stream::Terminal,
        { "--buttons", hex(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel) });
    if (QTest::currentTestFailed())
        return;
    QByteArray feed;
    for (int i = 0; i < 50; ++i)
        feed.append("y\n");
    probe.write(feed);
    QVERIFY2(probe.finish(), qPrintable(probe.log()));
    QCOMPARE(probe.results(), QList<int> { QMessageBox::Cancel });
    QCOMPARE(probe.log().count(QLatin1String("Invalid answer, please retry")),
        MessageBoxHandler::MaxUnattendedRetries - 1);
}

void tst_MessageBoxHandlerConsole::terminalRetriesUntilValidAndStopsAtEndOfInput()
{
    Probe probe(Stream::Terminal, Stream::Terminal,
        { "--buttons", hex(QMessageBox::Abort | QMessageBox::Retry), "--count", "2" });
    if (QTest::currentTestFailed())
        return;
    // A person may get it wrong more often than a feed is allowed to.
    QByteArray typed;
    for (int i = 0; i < MessageBoxHandler::MaxUnattendedRetries + 2; ++i)
        typed.append("again\n");
    typed.append("Retry\n");
    probe.write(typed);
    // End of input on a terminal for the second question.
    probe.write(QByteArray(1, '\x04'));
    QVERIFY2(probe.finish(), qPrintable(probe.log()));
    QCOMPARE(probe.results(), (QList<int> { QMessageBox::Retry, QMessageBox::Abort }));
    QCOMPARE(probe.log().count(QLatin1String("Invalid answer, please retry")),
        MessageBoxHandler::MaxUnattendedRetries + 2);
}

QTEST_GUILESS_MAIN(tst_MessageBoxHandlerConsole)

#include "tst_messageboxhandlerconsole.moc"
