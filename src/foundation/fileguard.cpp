/*
 * Two scope-bound helpers for writing files. A DirectoryGuard cleans up only after its own
 * tryCreate() made the directory, so release() has to come before destruction to keep one that is
 * still empty. A FileGuardLocker claims its path in a FileGuard's mutex-protected list and gives
 * it back in its destructor.
 */
#include "fileguard.h"

#include "errors.h"
#include "fileutils.h"
#include "globals.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

namespace Tessel {

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_released)
        return;
    // Succeeds only while empty: what was extracted into it stays.
    if (!QDir().rmdir(m_path))
        qCWarning(lcInstallerInstallLog) << "Cannot delete directory" << m_path;
}

QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty())
        return QStringList();

    const QFileInfo info(m_path);
    // m_created stays false here, so the destructor never removes a directory that was already
    // there.
    if (info.exists() && info.isDir())
        return QStringList();
    if (info.exists()) {
        throw Error(tr("Path \"%1\" exists but is not a directory.")
            .arg(QDir::toNativeSeparators(m_path)));
    }

    // Collected before creation, outermost first: with only /opt present, /opt/a/b yields /opt/a,
    // then /opt/a/b.
    QStringList created;
    QString current = m_path;
    while (!QFileInfo(current).isDir()) {
        current = QFileInfo(current).absoluteFilePath();
        created.prepend(current);
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        current.truncate(slash);
    }

    m_created = createDirectoryWithParents(QFileInfo(m_path).absoluteFilePath());
    if (!m_created) {
        throw Error(tr("Cannot create directory \"%1\".")
            .arg(QDir::toNativeSeparators(m_path)));
    }
    return created;
}

void DirectoryGuard::release()
{
    m_released = true;
}

bool FileGuard::tryLock(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    // Paths are compared as plain strings, so all users of a file must spell its path alike.
    if (path.isEmpty() || m_paths.contains(path))
        return false;
    m_paths.append(path);
    return true;
}

void FileGuard::release(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_paths.removeOne(path);
}

Q_GLOBAL_STATIC(FileGuard, globalFileGuard)

FileGuard *FileGuard::globalObject()
{
    // Null during late shutdown; FileGuardLocker then skips locking.
    if (globalFileGuard.isDestroyed())
        return nullptr;
    return globalFileGuard();
}

FileGuardLocker::FileGuardLocker(const QString &path, FileGuard *guard)
    : m_path(path)
    , m_guard(guard)
{
    if (!m_guard || m_guard->tryLock(m_path))
        return;

    QEventLoop loop;
    QTimer timer;
    timer.setInterval(100);
    // The retry itself takes the lock, so the path is already held when quit() ends the wait.
    QObject::connect(&timer, &QTimer::timeout, &loop, [this, &loop] {
        if (m_guard->tryLock(m_path))
            loop.quit();
    });
    timer.start();
    loop.exec();
}

FileGuardLocker::~FileGuardLocker()
{
    if (m_guard)
        m_guard->release(m_path);
}

} // namespace Tessel
