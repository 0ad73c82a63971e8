#ifndef TESSEL_MAINTENANCEGUI_H
#define TESSEL_MAINTENANCEGUI_H

#include "packagemanagergui.h"

namespace Tessel {

// The maintenance tool's window: no target directory page, and a restart page
// in every mode but the uninstaller.
class MaintenanceGui : public PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MaintenanceGui)

public:
    static constexpr int RestartPageId = 0x8001;

    explicit MaintenanceGui(PackageManagerCore *core);
    ~MaintenanceGui() override;

private Q_SLOTS:
    void updateRestartPage();
};

} // namespace Tessel

#endif // TESSEL_MAINTENANCEGUI_H
