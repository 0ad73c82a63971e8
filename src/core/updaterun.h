#ifndef TESSEL_UPDATERUN_H
#define TESSEL_UPDATERUN_H

#include "localpackagehub.h"
#include "progressstore.h"
#include "setasiderecord.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class Component;
class PackageManagerCore;
class PackageManagerCorePrivate;

// The update and add/remove run of the maintenance tool: undoes the stored operations
// of what is replaced or deselected and installs the new selection. From the first
// change on, the maintenance tool's data follows the disk after every step.
class UpdateRun
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(UpdateRun)

public:
    explicit UpdateRun(PackageManagerCorePrivate *d);
    ~UpdateRun();

    bool run();

    // Reads every member of an archive to its end; false with the reason otherwise.
    static bool readArchiveThrough(const QString &path, QString *error);
    // Where an update keeps the files it undid until it completes; empty when
    // the installation has no such place.
    static QString setAsideDirectory(const PackageManagerCorePrivate *d);

private:
    using OperationList = QList<LumoUpdater::UpdateOperation *>;

    // False when it completed but left what it could not undo.
    bool update();
    // True when a component asks for administrator rights.
    bool checkBeforeUpdating(const QList<Component *> &components);
    // Splits the stored operations into the kept ones and those to undo (last first);
    // true when one of those to undo needs administrator rights.
    bool splitStoredOperations(const QList<Component *> &componentsToInstall);
    // Whether the run keeps a stored operation rather than undoing it.
    bool keepsStoredOperation(LumoUpdater::UpdateOperation *operation,
        const QSet<Component *> &componentsToInstall);
    // Throws Tessel::Error when a downloaded archive is damaged or the space is short.
    void checkArchivesBeforeUpdate(const QList<Component *> &components);
    void undoDeselected(double partSize);
    // Asks each operation to undo so that performing it again puts back what it
    // undid; what a killed run left there goes first.
    void setAsideOnUndo();
    // The operations undone that are to be put back: back in the stored list
    // in their place, their components listed as before. Names them in undo order.
    OperationList restoreUndone();
    // Performs again what restoreUndone() named, the first undone last.
    // False when a step of it did not succeed.
    bool putBack(const OperationList &undone);
    void removeSetAside();
    void keepWhatIsLeft();
    void startStoringProgress();
    void failed(const QString &message);
    void forgetRecordsWithoutSuccessor();
    // A replaced component leaves the record once its successor is listed;
    // true when one left.
    bool releaseReplacedRecords();
    // A component the run removes leaves the record once no stored operation
    // left to undo names it; true when one left.
    bool releaseRecordsOfRemoved(const OperationList &stored);
    // Marks in the stored settings the components listed without stored
    // operations because their successors are still to come.
    void markComponentsBeingUpdated(bool runEnds);
    void dropGainedRights();

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    bool m_adminRightsGained = false;
    bool m_undoStarted = false;
    OperationList m_undoList;
    OperationList m_keptList;
    // The stored operations as they were before the undo, in their order.
    OperationList m_storedBeforeUndo;
    // Undone in vain (answered Ignore, or unattended): they stay stored under no
    // component, for a purge, and go back to theirs when the update is rolled back.
    OperationList m_notUndone;
    QHash<LumoUpdater::UpdateOperation *, QString> m_componentOfNotUndone;
    // Where the undone operations keep what they undid; empty when they keep nothing.
    QString m_setAside;
    // On disk in that folder: what the run undoes and how far it got.
    SetAsideRecord m_record;
    // Each undone operation's place in the folder.
    QHash<LumoUpdater::UpdateOperation *, qint32> m_placeOf;
    QHash<QString, Component *> m_componentsByName;
    // The records of the installed components as they were before the update: a
    // component whose new operations are stored before it is installed stays listed
    // as it was, or as it will be when it is new.
    QMap<QString, LumoUpdater::LocalPackage> m_recordsBeforeUpdate;
    // Installed components this run replaces or removes: each stays listed at
    // its earlier version until its successor is recorded or it is gone from
    // the stored operations.
    QSet<QString> m_awaitingSuccessor;
    // Of those, the ones replaced by another component: by its name.
    QHash<QString, QString> m_replacedBy;
    // Installed components the run removes.
    QSet<QString> m_leaving;
    // From the first change on, the maintenance tool's data follows the disk step by step.
    ProgressStore m_progress;
};

} // namespace Tessel

#endif // TESSEL_UPDATERUN_H
