#ifndef LUMOUPDATER_LOCKFILE_H
#define LUMOUPDATER_LOCKFILE_H

#include <QtCore/QScopedPointer>
#include <QtCore/QString>

namespace LumoUpdater {

// An exclusive advisory lock on a file that holds the holder's process id.
// The lock goes with the process, so a file left by a crashed holder is taken over.
class LockFile
{
public:
    explicit LockFile(const QString &path);
    ~LockFile();

    bool lock();
    bool unlock();
    QString errorString() const;
    // The last lock() failed because another process holds the lock.
    bool heldElsewhere() const;

    // Removes the files of directory whose names end in suffix that a run of this
    // user left behind: plain files of the user's that no running process holds.
    static void removeStale(const QString &directory, const QString &suffix);

private:
    Q_DISABLE_COPY(LockFile)
    class Private;
    QScopedPointer<Private> d;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_LOCKFILE_H
