#ifndef TESSEL_INSTALLERGUI_H
#define TESSEL_INSTALLERGUI_H

#include "packagemanagergui.h"

namespace Tessel {

// The installer's window: every standard page but the restart page.
class InstallerGui : public PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstallerGui)

public:
    explicit InstallerGui(PackageManagerCore *core);
    ~InstallerGui() override;
};

// Publishes the window's pages as globals of both script engines.
void publishPagesToScripts(PackageManagerGui *gui);

} // namespace Tessel

#endif // TESSEL_INSTALLERGUI_H
