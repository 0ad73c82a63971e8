/*
 * Passes page entry on to the private object, whose result decides whether the page is complete
 * and its commit button usable.
 */
#include "readyforinstallationpage.h"

#include "packagemanagergui.h"
#include "readyforinstallationpage_p.h"

namespace Tessel {

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ReadyForInstallationPagePrivate(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ReadyForInstallationPage"));
    setColoredTitle(tr("Installation Summary"));
    setCommitPage(true);
}

ReadyForInstallationPage::~ReadyForInstallationPage()
{
    // The private object is created without a QObject parent, so it must be deleted here.
    delete d;
}

void ReadyForInstallationPage::entering()
{
    setComplete(d->entering());
}

void ReadyForInstallationPage::leaving()
{
    // Takes back the mode-specific label set on entry.
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

} // namespace Tessel
