/*
 * Assembles the installer's wizard, one page for each step, and then makes the pages reachable
 * from scripts. The wizard takes ownership of the pages, and their ids rather than the order of
 * the calls give the default sequence.
 */
#include "installergui.h"

#include "component.h"
#include "componentselectionpage.h"
#include "finishedpage.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "packagemanagercore.h"
#include "performinstallationpage.h"
#include "readyforinstallationpage.h"
#include "scriptengine.h"
#include "targetdirectorypage.h"

namespace Tessel {

// Works for any PackageManagerGui, and publishes only the pages registered at the time of the
// call. Both script engines must exist, as they are used without a check.
void publishPagesToScripts(PackageManagerGui *gui)
{
    PackageManagerCore *const core = gui->packageManagerCore();
    const QList<int> ids = gui->pageIds();
    for (int id : ids) {
        core->controlScriptEngine()->addToGlobalObject(gui->page(id));
        core->componentScriptEngine()->addToGlobalObject(gui->page(id));
    }
}

InstallerGui::InstallerGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));
    // Has to follow the setPage() calls: a page added later would be unknown to the scripts.
    publishPagesToScripts(this);
}

InstallerGui::~InstallerGui() = default;

} // namespace Tessel
