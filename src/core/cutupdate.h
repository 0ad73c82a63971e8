#ifndef TESSEL_CUTUPDATE_H
#define TESSEL_CUTUPDATE_H

#include "setasiderecord.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class PackageManagerCorePrivate;

// An update or add/remove run that ended before it completed (a kill, a power
// loss) as its set-aside folder records it: the next run that changes the
// installation puts back the earlier version, or finishes the update when the
// new versions were recorded, before it does anything else. What the folder
// holds goes back where the update's first record says; marks lost or damaged
// after it only cost time, and a folder whose record cannot be read is kept.
// The record is trusted as the stored data is, not judged by where its steps lead.
class CutUpdate
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::CutUpdate)
    Q_DISABLE_COPY(CutUpdate)

public:
    // Lists the components as the cut update found them, changing nothing on
    // disk; true, with a warning, when there is such an update.
    static bool show(PackageManagerCorePrivate *d);
    // Makes the installation whole; the caller holds the run lock. Throws
    // Tessel::Error when the stored data cannot be written or the folder
    // cannot be put back whole (it is kept then).
    static void recover(PackageManagerCorePrivate *d);
    // The same for a run that finds nothing to change: under the run lock, for
    // as long as it takes; a failure is only logged.
    static void recoverUnderLock(PackageManagerCorePrivate *d);

    // What the refused run was to do, for the words that tell the user how to start
    // it again.
    enum class Doing { Removal, Update, AddRemove, Other };
    static QString runAgain(Doing doing);

private:
    using Operation = LumoUpdater::UpdateOperation;

    explicit CutUpdate(PackageManagerCorePrivate *d);
    ~CutUpdate();

    void run();
    QString judge();
    bool holdsFiles(QString *error) const;
    QString unreadable(const QString &reason) const;
    QString runAgain() const;
    QString markFailure() const;
    QString folderRefusal() const;
    Operation *create(const OperationBlob &blob) const;
    qsizetype firstNewOperation() const;
    void undoNewVersion(qsizetype firstNew);
    void putBackUndone(qsizetype firstNew);
    bool putBack(Operation *operation, qint32 place);
    void restoreStoredData();
    void removeFolder();

    PackageManagerCorePrivate *const d;
    const QString m_target;
    const QString m_directory;
    SetAsideRecord::Contents m_record;
    SetAsideRecord m_marks;
    // The stored operations of the record by index, all made before anything is done.
    QHash<qint32, Operation *> m_operations;
};

} // namespace Tessel

#endif // TESSEL_CUTUPDATE_H
