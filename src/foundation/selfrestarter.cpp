/*
 * Captures the program path, arguments and working directory at construction and launches them
 * again from the destructor if a restart was requested. The static functions reach the living
 * restarter through one shared pointer, so a request counts only between its construction and
 * destruction.
 */
#include "selfrestarter.h"

#include "globals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <atomic>

struct SelfRestarterPrivate
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    std::atomic<bool> restartOnQuit { false };
};

static std::atomic<SelfRestarterPrivate *> s_current { nullptr };

// The restart must start this very program, never whatever a search through
// PATH finds for the first argument. The path is taken now, before an update
// may replace the file.
static QString ownExecutablePath(const char *argv0)
{
    // applicationFilePath() needs an application object; before one exists the kernel's link to
    // the running executable answers instead.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    const QString linked = QFile::symLinkTarget(QLatin1String("/proc/self/exe"));
    if (!linked.isEmpty())
        return linked;
    const QString first = argv0 ? QString::fromLocal8Bit(argv0) : QString();
    // A bare name came from a search through PATH and gives no location, so the path stays unknown
    // and the destructor only logs.
    if (first.contains(QLatin1Char('/')))
        return QFileInfo(first).absoluteFilePath();
    return QString();
}

SelfRestarter::SelfRestarter(int argc, char *argv[])
    : d(new SelfRestarterPrivate)
{
    d->program = ownExecutablePath(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc; ++i)
        d->arguments.append(QString::fromLocal8Bit(argv[i]));
    d->workingDirectory = QDir::currentPath();
    s_current = d.data();
}

SelfRestarter::~SelfRestarter()
{
    // Started detached, so that the new process outlives this one.
    if (d->restartOnQuit) {
        if (d->program.isEmpty())
            qCWarning(Tessel::lcInstallerInstallLog) << "Cannot restart: the program's own path is unknown.";
        else
            QProcess::startDetached(d->program, d->arguments, d->workingDirectory);
    }
    s_current = nullptr;
}

bool SelfRestarter::restartOnQuit()
{
    // Loaded once, so that the null check and the use see the same pointer.
    SelfRestarterPrivate *current = s_current;
    return current && current->restartOnQuit;
}

void SelfRestarter::setRestartOnQuit(bool restart)
{
    if (SelfRestarterPrivate *current = s_current)
        current->restartOnQuit = restart;
}
