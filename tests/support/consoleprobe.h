/*
 * Runs a program as a child process so that a test can feed its standard input and read back what
 * it logged. The constructor sets up the descriptors and spawns the child; a test then checks
 * started(), writes and closes the input as needed, and calls finish(). That call gathers standard
 * error in m_errText, which results(), tagged() and log() merely parse, so they are empty before
 * it. What arrives on standard output is read and dropped.
 */
#ifndef CONSOLEPROBE_H
#define CONSOLEPROBE_H

#include <QtCore/QDeadlineTimer>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// How the probe's standard input and output are connected.
enum class Stream { Pipe, Terminal };

// A helper program, started with a pipe or a pseudo terminal as its standard
// input and output; its standard error (the log and the answers) is a pipe.
class ConsoleProbe
{
public:
    ConsoleProbe(const char *program, Stream input, Stream output, const QStringList &arguments)
    {
        int errPipe[2];
        // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its
        // own input open and never see end of file; the dup2 copies below lose the flag.
        QVERIFY(pipe2(errPipe, O_CLOEXEC) == 0);
        m_err = errPipe[0];
        int childIn = -1;
        int childOut = -1;
        int childErr = errPipe[1];
        int ptyMaster = -1;
        int ptySlave = -1;
        if (input == Stream::Terminal || output == Stream::Terminal) {
            if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0)
                QSKIP("no pseudo terminal can be opened here");
            fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
            fcntl(ptySlave, F_SETFD, FD_CLOEXEC);
            // With a terminal as input m_in is this same descriptor, so closing code compares the
            // two to close it once.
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

        // Owns the bytes argv points into, so it is filled completely before any pointer is taken.
        QByteArrayList argStore { QByteArray(program) };
        for (const QString &argument : arguments)
            argStore.append(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &argument : argStore)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        // Set in the test's own environment, which the child inherits; bare messages let a Qt
        // program's "RESULT 3" start its line, as results() requires.
        qputenv("QT_MESSAGE_PATTERN", "%{message}");
        const int spawned = posix_spawn(&m_pid, program, &actions, nullptr, argv.data(),
            environ);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent kept this write end, finish() would never see standard error end.
        close(childErr);
        if (input == Stream::Pipe)
            close(childIn);
        if (output == Stream::Pipe)
            close(childOut);
        if (ptySlave >= 0)
            close(ptySlave);
        QVERIFY2(spawned == 0, strerror(spawned));
        m_started = true;
    }

    // False when the constructor failed or skipped: the test has to return.
    bool started() const { return m_started; }

    ~ConsoleProbe()
    {
        // finish() resets m_pid to -1 after reaping; kill(-1) would signal every process the test
        // may signal.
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
        // A terminal's master stays open, since finish() may still read the output from it.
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
            // The wait is at least 1 ms; a timed-out or interrupted poll just checks the deadline
            // again.
            if (poll(fds, fds[1].fd >= 0 ? 2 : 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buffer[4096];
            // Any event counts, because a closed pipe may report POLLHUP without POLLIN; the read
            // then returns 0 and ends the loop.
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
        // The child is left running here, and m_pid stays set for the destructor to kill it.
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
        // Multiline mode anchors at line breaks: "RESULT 2\nnote\nRESULT -1" yields 2 and -1,
        // while "RESULT 2 ok" is skipped.
        static const QRegularExpression result(QStringLiteral("^RESULT (-?\\d+)$"),
            QRegularExpression::MultilineOption);
        auto it = result.globalMatch(QString::fromLocal8Bit(m_errText));
        while (it.hasNext())
            answers.append(it.next().captured(1).toInt());
        return answers;
    }

    // The rest of each standard-error line that starts with the tag and a blank.
    QStringList tagged(const QString &tag) const
    {
        QStringList values;
        // For the tag "LOG", "LOG a b" gives "a b" (from index 4) and "LOGS x" is passed over.
        for (const QString &line : log().split(QLatin1Char('\n'))) {
            if (line.startsWith(tag + QLatin1Char(' ')))
                values.append(line.mid(tag.size() + 1));
        }
        return values;
    }

    QString log() const { return QString::fromLocal8Bit(m_errText); }

private:
    bool m_started = false;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    int m_terminal = -1;
    QByteArray m_errText;
};

#endif // CONSOLEPROBE_H
