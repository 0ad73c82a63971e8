// Administrator rights through pkexec, aliases as symbolic links.

#include "adminauthorization.h"

#include "errors.h"
#include "globals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace Tessel {

static QMutex s_launcherMutex;
static QString s_launcher = QStringLiteral("/usr/bin/pkexec");

void setAdminAuthorizationLauncher(const QString &launcher)
{
    QMutexLocker locker(&s_launcherMutex);
    s_launcher = launcher;
}

static QString launcher()
{
    QMutexLocker locker(&s_launcherMutex);
    return s_launcher;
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
    const QByteArray encodedTarget = QFile::encodeName(absoluteTarget);
    const QByteArray encodedAlias = QFile::encodeName(aliasPath);

    struct stat info;
    if (::lstat(encodedTarget.constData(), &info) != 0) {
        throw Error(QCoreApplication::translate("Tessel", "Could not get bookmark from URL \"%1\": %2.")
            .arg(QUrl::fromLocalFile(absoluteTarget).toString(QUrl::FullyEncoded),
                systemErrorString(errno)));
    }

    // An earlier alias is replaced; anything else at that path is kept.
    int result = 0;
    if (::lstat(encodedAlias.constData(), &info) == 0 && S_ISLNK(info.st_mode))
        result = ::unlink(encodedAlias.constData());
    if (result == 0)
        result = ::symlink(encodedTarget.constData(), encodedAlias.constData());
    if (result != 0) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create alias from \"%1\" to \"%2\": %3.")
            .arg(target, aliasPath, systemErrorString(errno)));
    }
}

} // namespace Tessel
