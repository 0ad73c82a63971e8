/*
 * Connects the wizard's page life cycle and the script calls to the private object, which holds
 * the widgets and the current model. Entering picks the subtitle, attaches the model for the
 * running mode and recalculates the selection; leaving hides the extra buttons and announces the
 * checked components. Whether the wizard may go on depends on isComplete, and validatePage loads
 * the component scripts before the page is left.
 */
#include "componentselectionpage.h"

#include "component.h"
#include "componentmodel.h"
#include "componentselectionpage_p.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLayout>

namespace Tessel {

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ComponentSelectionPagePrivate(this, core))
{
    qRegisterMetaType<QSet<Tessel::Component *>>();
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ComponentSelectionPage"));
    setColoredTitle(tr("Select Components"));
}

ComponentSelectionPage::~ComponentSelectionPage()
{
    // The private object was given no parent, so the page has to delete it.
    delete d;
}

void ComponentSelectionPage::entering()
{
    // The order is tied to the indexes chosen below; entry 0 serves when none of the conditions
    // holds. The texts are only marked here and translated by tr() at the point of use.
    static const char *const strings[] = {
        QT_TR_NOOP("Please select the components you want to update."),
        QT_TR_NOOP("Please select the components you want to install."),
        QT_TR_NOOP("Please select the components you want to uninstall."),
        QT_TR_NOOP("Select the components to install. Deselect installed components to uninstall "
                   "them.<br>Any components already installed will not be updated."),
        QT_TR_NOOP("Mandatory components need to be updated first before you can select other "
                   "components to update.")
    };

    PackageManagerCore *core = packageManagerCore();
    // Later conditions override earlier ones: an updater that found an essential update ends with
    // 4, one without keeps 0.
    int index = 0;
    if (core->isInstaller())
        index = 1;
    if (core->isUninstaller())
        index = 2;
    if (core->isPackageManager())
        index = 3;
    if (core->foundEssentialUpdate() && core->isUpdater())
        index = 4;
    setColoredSubTitle(tr(strings[index]));

    // This comes first because it selects m_currentModel, whose state the next line reads. That
    // call in turn sets the resolved flag that isComplete needs.
    d->updateTreeView();
    d->onModelStateChanged(d->m_currentModel->checkedState());
    setModified(isComplete());
    if (core->showRepositoryCategories())
        d->showRepositoryCategories();
    d->showCompressedRepositoryButton();
    d->showCreateOfflineInstallerButton(true);
    core->resetBinaryMarkerSupplement();
}

void ComponentSelectionPage::leaving()
{
    d->hideCompressedRepositoryButton();
    d->showCreateOfflineInstallerButton(false);
    emit componentsSelected(d->m_currentModel->checked());
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance when a minimized window
    // returns. They must not restore the check state over the user's choice.
    if (!event->spontaneous())
        packageManagerCore()->restoreCheckState();
    QWizardPage::showEvent(event);
}

bool ComponentSelectionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    try {
        // A load stopped by a cancel or a failure must not let the run begin.
        if (!core->loadComponentScripts(core->orderedComponentsToInstall(), true))
            return false;
    } catch (const Error &error) {
        // The selection is calculated again after the failed load, before the message is shown;
        // returning false keeps the wizard on this page.
        core->calculateComponentsToInstall();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message(), QMessageBox::Ok,
            QMessageBox::NoButton);
        return false;
    }
    return true;
}

// A selection whose dependencies failed to resolve blocks the page even when components are
// checked.
bool ComponentSelectionPage::isComplete() const
{
    return d->componentsResolved() && d->m_currentModel->componentsSelected();
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

// This call has an effect in an installer alone. The Default or Reset label bypasses it and calls
// the private object directly.
void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

void ComponentSelectionPage::selectComponent(const QString &id)
{
    d->m_core->selectComponent(id);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    d->m_core->deselectComponent(id);
}

// Returns true when the named component exists, is installed and is virtual; otherwise nothing
// changes. The recalculation has to follow the unchecking to take it into account.
bool ComponentSelectionPage::addVirtualComponentToUninstall(const QString &name)
{
    PackageManagerCore *core = packageManagerCore();
    const QList<Component *> allComponents = core->components(PackageManagerCore::AllComponents);
    Component *component = PackageManagerCore::componentByName(name, allComponents);
    if (component && component->isInstalled() && component->isVirtual()) {
        component->setCheckState(Qt::Unchecked);
        core->recalculateAllComponents();
        qCDebug(lcDeveloperBuild) << "Virtual component " << name
                                  << " was selected for uninstall by script.";
        return true;
    }
    return false;
}

void ComponentSelectionPage::setAllowCreateOfflineInstaller(bool allow)
{
    d->setAllowCreateOfflineInstaller(allow);
}

void ComponentSelectionPage::setModified(bool modified)
{
    setComplete(modified);
}

} // namespace Tessel
