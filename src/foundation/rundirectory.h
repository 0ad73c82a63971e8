#ifndef TESSEL_RUNDIRECTORY_H
#define TESSEL_RUNDIRECTORY_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Tessel {

// A fresh directory only the user may enter, made by a run for what it needs while
// it lives. The run holds a lock file in it all that time, so that a later run of
// the same user tells the directories of runs that are gone (killed ones included)
// from those of running ones, and removes them.
class RunDirectory
{
    Q_DISABLE_COPY(RunDirectory)

public:
    // Makes base/<prefix>XXXXXX.
    RunDirectory(const QString &base, const QString &prefix);
    // Removes the directory with all it holds.
    ~RunDirectory();

    bool isValid() const;
    QString errorString() const;
    QString path() const;
    QString filePath(const QString &name) const;

    // Removes the directories base/<prefix>* that ended runs of this user left
    // behind; those of running ones, of other users and anything else stay.
    static void removeStale(const QString &base, const QString &prefix);

private:
    QString m_path;
    QString m_error;
    int m_lock = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};

} // namespace Tessel

#endif // TESSEL_RUNDIRECTORY_H
