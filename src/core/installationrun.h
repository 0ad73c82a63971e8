#ifndef TESSEL_INSTALLATIONRUN_H
#define TESSEL_INSTALLATIONRUN_H

#include "progressstore.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QString>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class Component;
class PackageManagerCore;
class PackageManagerCorePrivate;

// The installation run of an installer: target directory, downloads, the maintenance
// tool, the unpack and install passes over the components, the local repository.
class InstallationRun
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(InstallationRun)

public:
    explicit InstallationRun(PackageManagerCorePrivate *d);
    ~InstallationRun();

    bool run();

private:
    void install();
    // The cleaned target directory, made when missing.
    QString prepareTargetDirectory();
    void checkBeforeInstalling(const QList<Component *> &components);
    void openComponentRecords();
    // Undoes what a killed install of this program into the target left, as
    // its own rollback would have, so that this run starts from the user's files.
    void rollBackKilledInstall(const QString &target);
    // Removes what a purge killed after its tool was gone left of the tool's own
    // entries, as that purge would have; its steps were all undone.
    void finishKilledPurge(const QString &target);
    // The maintenance tool before the first component's operations run, and the
    // progress stored at each checkpoint from then on.
    void startStoringProgress();
    void writeMaintenanceTool();
    // Undoes the run; the maintenance tool it wrote goes with it unless the
    // rollback left something behind for the tool to remove.
    void rollBack(const QString &message);
    // The tool written again with what the rollback left, under an empty record.
    void keepToolForLeftOvers();
    void createLocalRepository(const QString &target, double operationPortion);
    void dropGainedRights();

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    bool m_gotAdminRights = false;
    bool m_toolWriteStarted = false;
    // The operations of the run up to the maintenance tool's first write: the
    // target directory and the tool's own; undone after the tool is removed.
    qsizetype m_operationsBeforeComponents = 0;
    ProgressStore m_progress;
};

} // namespace Tessel

#endif // TESSEL_INSTALLATIONRUN_H
