#ifndef TESSEL_UNINSTALLATIONRUN_H
#define TESSEL_UNINSTALLATIONRUN_H

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QStringList>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class PackageManagerCore;
class PackageManagerCorePrivate;

// Removing a whole installation from inside its maintenance tool: undoes the stored
// operations, deletes the tool's own files and, when asked, the emptied target.
class UninstallationRun
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(UninstallationRun)

public:
    explicit UninstallationRun(PackageManagerCorePrivate *d);

    bool run();
    // The maintenance tool's files inside the target directory; program is the
    // tool's executable (by default the running one).
    void deleteMaintenanceTool();
    void deleteMaintenanceTool(const QString &program);
    // Warns when a purge of the installation was cut short; true when one was.
    static bool showCut(PackageManagerCorePrivate *d);
    // Whether a purge of the installation was cut short.
    static bool cutRecorded(const PackageManagerCorePrivate *d);
    // Once the stored operations are written anew, what a purge recorded of
    // them is no longer to be followed.
    static void forgetCut(PackageManagerCorePrivate *d);

private:
    void uninstall();
    // The stored operations last first; true when one of them needs administrator rights.
    bool prepareUndoOperations(QList<LumoUpdater::UpdateOperation *> *operations) const;
    void removeTargetDirectory(bool adminOperations);
    // What the undo could not take away, once the tool's own files are gone:
    // the engine's operations are undone once more, and the texts of the rest.
    QStringList undoLeftOvers(const QList<LumoUpdater::UpdateOperation *> &notUndone) const;

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    bool m_gainedRights = false;
    // The whole installation goes: the run lock is released before the last record.
    bool m_purging = false;
    // The steps this purge undid, for the next purge should this one be cut short.
    QFile m_undoneRecord;
};

} // namespace Tessel

#endif // TESSEL_UNINSTALLATIONRUN_H
