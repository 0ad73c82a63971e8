#ifndef TESSEL_INSTALLATIONRUN_H
#define TESSEL_INSTALLATIONRUN_H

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

// The installation run of an installer: target directory, downloads, the unpack and
// install passes over the components, the local repository and the maintenance tool.
class InstallationRun
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(InstallationRun)

public:
    explicit InstallationRun(PackageManagerCorePrivate *d);

    bool run();

private:
    void install();
    // The cleaned target directory, made when missing.
    QString prepareTargetDirectory();
    void checkBeforeInstalling(const QList<Component *> &components);
    void openComponentRecords();
    void writeMaintenanceTool();
    void createLocalRepository(const QString &target, double operationPortion);
    // The operation's perform step, and once more after raising the rights when
    // the first attempt fails; throws the operation's error after the second.
    void performWithRightsRetry(LumoUpdater::UpdateOperation *operation);
    void dropGainedRights();

    PackageManagerCorePrivate *const d;
    PackageManagerCore *const m_core;
    bool m_gotAdminRights = false;
};

} // namespace Tessel

#endif // TESSEL_INSTALLATIONRUN_H
