/*
 * Assembles the maintenance wizard: each page is created for the core and registered under its id,
 * with a restart page added after them. A change of the core's binary marker shows or hides that
 * page again, depending on whether the core is in uninstaller mode.
 */
#include "maintenancegui.h"

#include "component.h"
#include "componentselectionpage.h"
#include "finishedpage.h"
#include "installergui.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "packagemanagercore.h"
#include "performinstallationpage.h"
#include "readyforinstallationpage.h"
#include "restartpage.h"

namespace Tessel {

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    connect(core, &PackageManagerCore::installerBinaryMarkerChanged, this, &MaintenanceGui::updateRestartPage);

    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    auto *const restartPage = new RestartPage(core);
    connect(restartPage, &RestartPage::restart, this, &PackageManagerGui::gotRestarted);
    setPage(RestartPageId, restartPage);
    // The marker signal reports only later changes, so the mode at start is applied here by hand.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, RestartPageId);
    // Runs last, when every page above has been registered.
    publishPagesToScripts(this);
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::updateRestartPage()
{
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(), RestartPageId);
}

} // namespace Tessel
