// Administrator rights through pkexec, aliases as symbolic links.

#include "adminauthorization.h"

#include "errors.h"
#include "globals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QSocketNotifier>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace Tessel {

// The programs that start an elevated copy; tests point them at stand-ins.
class ElevationProgram
{
public:
    explicit ElevationProgram(const QString &path) : m_path(path) {}
    void set(const QString &path)
    {
        QMutexLocker locker(&m_mutex);
        m_path = path;
    }
    QString get() const
    {
        QMutexLocker locker(&m_mutex);
        return m_path;
    }

private:
    mutable QMutex m_mutex;
    QString m_path;
};

static ElevationProgram s_launcher(QStringLiteral("/usr/bin/pkexec"));
static ElevationProgram s_sudo(QStringLiteral("/usr/bin/sudo"));

void setAdminAuthorizationLauncher(const QString &launcher)
{
    s_launcher.set(launcher);
}

static QString launcher()
{
    return s_launcher.get();
}

void setAdminAuthorizationSudo(const QString &sudo)
{
    s_sudo.set(sudo);
}

static QString sudo()
{
    return s_sudo.get();
}

static QByteArray firstArgument(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray commandLine = file.readAll();
    return commandLine.left(commandLine.indexOf('\0'));
}

// Starts the launcher with the program and its arguments and waits until the
// launcher has either given up (pkexec exits with 126 when the user cancels and
// 127 when the right is refused) or replaced itself by the program, which shows
// as a new first argument of the process.
static bool startThroughLauncher(const QString &launcherPath, const QString &program,
    const QStringList &arguments)
{
    QList<QByteArray> storage;
    storage.append(QFile::encodeName(launcherPath));
    storage.append(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.append(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0)
        return false;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, storage.first().constData(), nullptr, &attributes,
        argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        qCDebug(lcInstallerInstallLog).noquote() << "Cannot start" << launcherPath << ":"
            << systemErrorString(spawned);
        return false;
    }

    forever {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            // Ended already: either the launcher gave up or the program ran and finished.
            if (!WIFEXITED(status))
                return false;
            const int code = WEXITSTATUS(status);
            return code != 126 && code != 127;
        }
        if (waited < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }

        const QByteArray first = firstArgument(pid);
        if (first.isEmpty() && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) {
            // /proc hides processes of other users; all we know is that it runs.
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            return true;
        }
        if (!first.isEmpty() && first != storage.first()) {
            // The program runs now; collect it when it ends.
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            return true;
        }
        QThread::msleep(20);
    }
}

namespace {

enum class ReadyResult { Ready, Ended, NotStarted, Lost };

void collectLater(pid_t pid)
{
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

// Runs argv with input on its standard input and waits until the line readyLine
// arrives on its standard output or the output ends. exitCode is the child's when it
// exited. The child has timeoutMs once it runs the program: at once when program is
// empty, else once the launcher has become program, after asking the user as long as
// the user takes. A child that is killed or stopped, or not ready in time, is lost.
ReadyResult spawnAndWaitUntilReady(const QList<QByteArray> &arguments, const QByteArray &input,
    const QByteArray &readyLine, const QByteArray &program, int timeoutMs, int *exitCode)
{
    *exitCode = -1;
    // A socket pair for the input: a child that ends without reading it must not
    // end us with SIGPIPE.
    int inputPair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0)
        return ReadyResult::NotStarted;
    int outputPipe[2];
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
        ::close(inputPair[0]);
        ::close(inputPair[1]);
        return ReadyResult::NotStarted;
    }
    const auto closeAll = qScopeGuard([&] {
        for (int fd : { inputPair[0], inputPair[1], outputPipe[0], outputPipe[1] }) {
            if (fd >= 0)
                ::close(fd);
        }
    });

    QList<QByteArray> storage = arguments;
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return ReadyResult::NotStarted;
    ::posix_spawn_file_actions_adddup2(&actions, inputPair[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return ReadyResult::NotStarted;
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, storage.first().constData(), &actions, &attributes,
        argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        qCDebug(lcInstallerInstallLog).noquote() << "Cannot start" << QFile::decodeName(storage.first())
            << ":" << systemErrorString(spawned);
        return ReadyResult::NotStarted;
    }
    ::close(inputPair[1]);
    inputPair[1] = -1;
    ::close(outputPipe[1]);
    outputPipe[1] = -1;

    qint64 sent = 0;
    while (sent < input.size()) {
        const ssize_t written = ::send(inputPair[0], input.constData() + sent, size_t(input.size() - sent),
            MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        sent += written;
    }
    ::close(inputPair[0]);
    inputPair[0] = -1;

    // Killed or stopped: sudo ends or stops as its command does, pkexec is the command.
    bool collected = false;
    bool lost = false;
    const auto judge = [&](int status) {
        if (WIFSTOPPED(status)) {
            lost = true;
            return;
        }
        collected = true;
        if (WIFEXITED(status))
            *exitCode = WEXITSTATUS(status);
        else
            lost = true;
    };

    ::fcntl(outputPipe[0], F_SETFL, ::fcntl(outputPipe[0], F_GETFL) | O_NONBLOCK);
    bool ready = false;
    bool ended = false;
    QByteArray output;
    QEventLoop loop;
    QSocketNotifier notifier(qintptr(outputPipe[0]), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        char buffer[512];
        const ssize_t count = ::read(outputPipe[0], buffer, sizeof(buffer));
        if (count > 0) {
            output.append(buffer, int(count));
            const QList<QByteArray> lines = output.split('\n');
            for (int i = 0; i + 1 < lines.size(); ++i)
                ready = ready || lines.at(i) == readyLine;
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            ended = true;
        }
        if (ready || ended)
            loop.quit();
    });
    bool running = program.isEmpty();
    QDeadlineTimer deadline(running ? qint64(timeoutMs) : qint64(-1));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG | WUNTRACED) == pid) {
            judge(status);
            if (lost)
                loop.quit();
            return;
        }
        // Once reaped, the number may already be another process's.
        if (collected)
            return;
        if (!running && firstArgument(pid) == program) {
            running = true;
            deadline.setRemainingTime(timeoutMs);
        }
        if (running && deadline.hasExpired()) {
            lost = true;
            loop.quit();
        }
    });
    watch.start(20);
    loop.exec();
    watch.stop();
    notifier.setEnabled(false);

    if (ready || lost) {
        if (!collected)
            collectLater(pid);
        return ready ? ReadyResult::Ready : ReadyResult::Lost;
    }
    // A child that gave up closes its output as it ends; give it a moment to be collected.
    for (int i = 0; i < 100 && !collected; ++i) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (waited == pid) {
            judge(status);
            if (lost)
                break;
        } else if (waited < 0 && errno != EINTR) {
            return ReadyResult::Ended;
        } else {
            QThread::msleep(20);
        }
    }
    if (!collected)
        collectLater(pid);
    return lost ? ReadyResult::Lost : ReadyResult::Ended;
}

AdminAuthorization::Start startOf(ReadyResult result)
{
    switch (result) {
    case ReadyResult::Ready:
        return AdminAuthorization::Start::Ready;
    case ReadyResult::Lost:
        return AdminAuthorization::Start::Lost;
    case ReadyResult::Ended:
    case ReadyResult::NotStarted:
        break;
    }
    return AdminAuthorization::Start::NotStarted;
}

} // namespace

AdminAuthorization::Start AdminAuthorization::startAndWaitUntilReady(QWidget *parent,
    const QString &program, const QStringList &arguments, const QByteArray &input,
    const QByteArray &readyLine, bool elevate, int readyTimeoutMs)
{
    Q_UNUSED(parent)
    if (!QFileInfo(program).isAbsolute()) {
        qCWarning(lcDeveloperBuild) << "Refusing to start a program by a relative path:" << program;
        return Start::NotStarted;
    }
    QList<QByteArray> command { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        command.append(argument.toUtf8());

    int exitCode = -1;
    if (!elevate || hasAdminRights()) {
        return startOf(spawnAndWaitUntilReady(command, input, readyLine, QByteArray(),
            readyTimeoutMs, &exitCode));
    }

    // The launcher may wait for the user as long as the user takes.
    const ReadyResult result = spawnAndWaitUntilReady(QList<QByteArray> { QFile::encodeName(launcher()) }
        + command, input, readyLine, command.first(), readyTimeoutMs, &exitCode);
    if (result == ReadyResult::Ready || result == ReadyResult::Lost)
        return startOf(result);
    // 127: no launcher to be found or no agent to ask; anything else is the answer.
    if (result == ReadyResult::Ended && exitCode != 127) {
        qCDebug(lcInstallerInstallLog) << "Elevation was refused or dismissed, exit code" << exitCode;
        return Start::NotStarted;
    }
    const QString sudoProgram = sudo();
    if (!QFileInfo(sudoProgram).isExecutable())
        return Start::NotStarted;
    // "-n" never asks: the program runs at once or not at all.
    return startOf(spawnAndWaitUntilReady(QList<QByteArray> { QFile::encodeName(sudoProgram), "-n", "--" }
        + command, input, readyLine, QByteArray(), readyTimeoutMs, &exitCode));
}

bool AdminAuthorization::execute(QWidget *parent, const QString &program, const QStringList &arguments)
{
    Q_UNUSED(parent)
    if (!QFileInfo(program).isAbsolute()) {
        qCWarning(lcDeveloperBuild) << "Refusing to start a program with administrator rights "
            "by a relative path:" << program;
        return false;
    }
    if (hasAdminRights())
        return QProcess::startDetached(program, arguments);
    return startThroughLauncher(launcher(), program, arguments);
}

bool AdminAuthorization::hasAdminRights()
{
    return ::geteuid() == 0;
}

void mkalias(const QString &target, const QString &aliasPath)
{
    // The link must not depend on the directory it is placed in.
    const QString absoluteTarget = QFileInfo(target).absoluteFilePath();
    // Looking needs no more than the user's own rights.
    struct stat info;
    if (::lstat(QFile::encodeName(absoluteTarget).constData(), &info) != 0) {
        throw Error(QCoreApplication::translate("Tessel", "Could not get bookmark from URL \"%1\": %2.")
            .arg(QUrl::fromLocalFile(absoluteTarget).toString(QUrl::FullyEncoded),
                systemErrorString(errno)));
    }

    // An earlier alias is replaced; anything else at that path is kept. The alias
    // goes through the toolkit's files, so the helper makes it while rights are held.
    const QString absoluteAlias = QFileInfo(aliasPath).absoluteFilePath();
    QFile earlier(absoluteAlias);
    QFile link(absoluteTarget);
    const bool replaced = !QFileInfo(absoluteAlias).isSymLink() || earlier.remove();
    if (!replaced || !link.link(absoluteAlias)) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create alias from \"%1\" to \"%2\": %3.")
            .arg(target, aliasPath, replaced ? link.errorString() : earlier.errorString()));
    }
}

} // namespace Tessel
