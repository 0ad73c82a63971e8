#ifndef TESSEL_PROGRESSSTORE_H
#define TESSEL_PROGRESSSTORE_H

#include "localpackagehub.h"
#include "recordjournal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class PackageManagerCore;
class PackageManagerCorePrivate;

// The checkpoints of a run that changes an installation (install, update,
// add/remove): from start() on, the maintenance tool's stored operations and
// components.xml follow the disk after every step, so that whatever ends the
// process, the next maintenance tool finds every file the run has put down
// named by a stored operation of a listed component.
class ProgressStore
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(ProgressStore)

public:
    using OperationList = QList<LumoUpdater::UpdateOperation *>;
    using RecordRelease = std::function<void(const OperationList &stored)>;

    // failureText takes the reason when the operations cannot be stored.
    ProgressStore(PackageManagerCorePrivate *d, const QString &failureText);
    ~ProgressStore();

    // Stores the progress, and again at each checkpoint of the engine until stop().
    void start();
    void stop();
    bool isStarted() const { return m_started; }

    // The stored operations and components.xml as the disk now is. What only
    // grew since the last checkpoint is appended to the journals beside the
    // files; anything else writes the data whole. Throws Tessel::Error when
    // they cannot be written.
    void store();

    // Installed components whose earlier record stays listed while their new
    // operations are stored before they are installed again.
    void setRecordsBefore(const QMap<QString, LumoUpdater::LocalPackage> &records)
    {
        m_recordsBefore = records;
    }
    // Called with the stored operations once they are on disk and before
    // components.xml is written: the run takes out the records it no longer needs.
    void setRecordRelease(RecordRelease release) { m_release = std::move(release); }

private:
    // Lists a component for each of its stored operations so that every stored
    // operation belongs to a listed component.
    void listComponentsOfStoredOperations();
    // Appends the operations performed since the last checkpoint to the data's
    // journal; false when the stored ones changed otherwise (a whole write is due).
    bool appendStoredOperations(const OperationList &operations);
    void writeStoredOperations();

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    const QString m_failureText;
    bool m_started = false;
    QMap<QString, LumoUpdater::LocalPackage> m_recordsBefore;
    RecordRelease m_release;
    // The operations the maintenance tool's data and its journal hold, in order.
    OperationList m_storedOnDisk;
    // How much of the session listComponentsOfStoredOperations() has seen, and its last one.
    qsizetype m_sessionListed = 0;
    const LumoUpdater::UpdateOperation *m_lastListed = nullptr;
    RecordJournal m_operationJournal;
};

} // namespace Tessel

#endif // TESSEL_PROGRESSSTORE_H
