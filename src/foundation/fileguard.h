#ifndef TESSEL_FILEGUARD_H
#define TESSEL_FILEGUARD_H

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {

// Creates the missing directories of a path and removes the path again on
// destruction unless released.
class DirectoryGuard
{
    Q_DECLARE_TR_FUNCTIONS(DirectoryGuard)
    Q_DISABLE_COPY(DirectoryGuard)

public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    QStringList tryCreate();
    void release();

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

// Process-wide set of paths that are being written.
class FileGuard
{
    Q_DISABLE_COPY(FileGuard)

public:
    FileGuard() = default;

    bool tryLock(const QString &path);
    void release(const QString &path);

    static FileGuard *globalObject();

private:
    QMutex m_mutex;
    QStringList m_paths;
};

// Holds one path of a FileGuard for its lifetime; waits, serving the calling
// thread's events, while another holder has it.
class FileGuardLocker
{
    Q_DISABLE_COPY(FileGuardLocker)

public:
    FileGuardLocker(const QString &path, FileGuard *guard);
    ~FileGuardLocker();

private:
    QString m_path;
    FileGuard *m_guard;
};

} // namespace Tessel

#endif // TESSEL_FILEGUARD_H
