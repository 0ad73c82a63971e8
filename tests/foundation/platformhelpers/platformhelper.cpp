// One small program for the cross-process tests; the first argument picks the role.
#include "adminauthorization.h"
#include "lockfile.h"
#include "runoncechecker.h"
#include "selfrestarter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

static void waitForEndOfInput()
{
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

static QStringList argumentsFrom(int argc, char *argv[], int first)
{
    QStringList arguments;
    for (int i = first; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// hold <lock>: takes the lock and keeps it until standard input ends.
static int hold(const QString &path)
{
    LumoUpdater::LockFile lock(path);
    if (!lock.lock()) {
        say(QLatin1String("busy ") + lock.errorString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return 1;
    }
    say(QLatin1String("locked"));
    waitForEndOfInput();
    return lock.unlock() ? 0 : 1;
}

// stress <lock> <marker> <rounds>: once "<marker>.go" exists, takes and releases
// the lock over and over; while holding it the marker file must not exist yet.
static int stress(const QString &path, const QString &marker, int rounds)
{
    const QByteArray encodedMarker = QFile::encodeName(marker);
    while (!QFile::exists(marker + QLatin1String(".go")))
        ::usleep(1000);
    int wins = 0;
    for (int round = 0; round < rounds; ++round) {
        LumoUpdater::LockFile lock(path);
        if (!lock.lock())
            continue;
        const int fd = ::open(encodedMarker.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            say(QLatin1String("overlap"));
            return 2;
        }
        ::close(fd);
        ++wins;
        ::usleep(20);
        ::unlink(encodedMarker.constData());
        lock.unlock();
    }
    say(QStringLiteral("wins %1").arg(wins));
    return 0;
}

// peek <lock> <stop>: until the file "stop" exists, tries to open the lock file
// for reading over and over, as any other user could; says how often it could.
static int peek(const QString &path, const QString &stop)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    const QByteArray encodedStop = QFile::encodeName(stop);
    int opened = 0;
    while (::access(encodedStop.constData(), F_OK) != 0) {
        const int fd = ::open(encodedPath.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ++opened;
            ::close(fd);
        }
    }
    say(QStringLiteral("opened %1").arg(opened));
    return 0;
}

// record <file> <args...>: writes its working directory and arguments, one per line.
static int record(const QString &file, const QStringList &arguments, bool keepRunning)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    const QStringList lines = QStringList { QString::number(QCoreApplication::applicationPid()),
        QDir::currentPath() } + arguments;
    out.write(lines.join(QLatin1Char('\n')).toUtf8());
    if (!out.commit())
        return 1;
    if (keepRunning)
        QThread::sleep(60);
    return 0;
}

int main(int argc, char *argv[])
{
    const QString role = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (role == QLatin1String("restart") && argc > 2) {
        // restart <log> <args...>: appends one line per run and asks for one restart,
        // building the restarter before any application object, as the program does.
        SelfRestarter restarter(argc, argv);
        QFile log(QString::fromLocal8Bit(argv[2]));
        const bool firstRun = !log.exists();
        if (!log.open(QIODevice::Append))
            return 1;
        const QStringList fields = QStringList { QDir::currentPath() } + argumentsFrom(argc, argv, 2);
        log.write(fields.join(QLatin1Char('|')).toUtf8() + '\n');
        log.close();
        SelfRestarter::setRestartOnQuit(firstRun);
        return 0;
    }

    QCoreApplication app(argc, argv);
    if (role == QLatin1String("hold") && argc == 3)
        return hold(QString::fromLocal8Bit(argv[2]));
    if (role == QLatin1String("stress") && argc == 5)
        return stress(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    if (role == QLatin1String("peek") && argc == 4)
        return peek(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (role == QLatin1String("runonce") && argc == 4) {
        // runonce <lock> lockfile|processlist: answers, then stays until input ends.
        RunOnceChecker checker(QString::fromLocal8Bit(argv[2]));
        const auto condition = qstrcmp(argv[3], "processlist") == 0
            ? RunOnceChecker::ConditionFlag::ByProcessList : RunOnceChecker::ConditionFlag::ByLockFile;
        say(checker.isRunning(condition, QCoreApplication::applicationFilePath())
            ? QLatin1String("running") : QLatin1String("alone"));
        waitForEndOfInput();
        return 0;
    }
    if (role == QLatin1String("admin")) {
        say(Tessel::AdminAuthorization::hasAdminRights() ? QLatin1String("admin") : QLatin1String("user"));
        return 0;
    }
    if (role == QLatin1String("elevate") && argc >= 4) {
        // elevate <launcher> <program> <args...>
        Tessel::setAdminAuthorizationLauncher(QString::fromLocal8Bit(argv[2]));
        const bool started = Tessel::AdminAuthorization::execute(nullptr,
            QString::fromLocal8Bit(argv[3]), argumentsFrom(argc, argv, 4));
        say(started ? QLatin1String("started") : QLatin1String("failed"));
        return 0;
    }
    if ((role == QLatin1String("record") || role == QLatin1String("record-wait")) && argc >= 3)
        return record(QString::fromLocal8Bit(argv[2]), argumentsFrom(argc, argv, 3),
            role == QLatin1String("record-wait"));
    if (role == QLatin1String("ignore-term")) {
        std::signal(SIGTERM, SIG_IGN);
        say(QLatin1String("ready"));
        QThread::sleep(60);
        return 0;
    }
    return 3;
}
