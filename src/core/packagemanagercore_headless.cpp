// Console commands that change an installation without a graphical interface.
// Each returns the engine status as the command's exit code.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "cutupdate.h"
#include "globals.h"

namespace Tessel {

namespace {

// Components are selected through their row in the model, so that the model's
// tristate parents follow.
void setModelCheckState(ComponentModel *model, const Component *component, Qt::CheckState state)
{
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    if (index.isValid())
        model->setData(index, state, Qt::CheckStateRole);
}

// An index without check-state data has no check box: the user cannot change it.
bool hasCheckState(const ComponentModel *model, const Component *component)
{
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    return model->data(index, Qt::CheckStateRole).isValid();
}

// The Essential value is compared in lower case, so "True" counts as well, and a missing value
// counts as "false". A forced update is treated the same way.
bool isEssentialUpdate(const Component *component)
{
    return component->value(QStringLiteral("Essential"), QStringLiteral("false")).toLower()
            == QLatin1String("true")
        || component->isForcedUpdate();
}

} // namespace

// Outside an installer the run becomes a package manager run, and it ends early with Canceled when
// nothing new was asked for.
int PackageManagerCore::installSelectedComponentsSilently(const QStringList &components)
{
    if (!isInstaller()) {
        setPackageManager();
        const QMap<QString, LumoUpdater::LocalPackage> installed = d->localInstalledPackages();
        QStringList names = components + installed.keys();
        names.removeDuplicates();
        // The merged list is as long as the installed one only if no requested name is new. With a
        // and b installed, asking for a gives 2 against 2 and stops; asking for a and c gives 3
        // and goes on. An empty request stops too.
        if (names.size() == installed.size()) {
            qCDebug(lcInstallerInstallLog) << "Components already installed.";
            return Canceled;
        }
    }
    return d->fetchComponentsAndInstall(components);
}

int PackageManagerCore::installDefaultComponentsSilently()
{
    // Set before the fetch, so that the flag is already in place while the component tree is
    // built.
    d->m_defaultInstall = true;
    ComponentModel *model = defaultComponentModel();
    QStringList none;
    // A fetch that failed must not read as "nothing to install".
    if (!fetchRemotePackagesTree(none) && d->fetchFailedWithError())
        return d->m_status;

    // Nothing checked after the fetch means that there is no default selection. This ends as a
    // cancel and not as a success.
    if (model->checkedState().testFlag(ComponentModel::AllUnchecked)) {
        qCDebug(lcInstallerInstallLog) << "No components available for default installation.";
        setCanceled();
    } else if (d->calculateComponentsAndRun()) {
        qCDebug(lcInstallerInstallLog) << "Components installed successfully.";
    }
    return d->m_status;
}

// With an empty list every update found is taken, otherwise only the named ones. An essential
// update among those marked overrides the selection in both cases.
int PackageManagerCore::updateComponentsSilently(const QStringList &componentsToUpdate)
{
    setUpdater();
    ComponentModel *model = updaterComponentModel();

    if (componentsToUpdate.isEmpty()) {
        d->enableAllCategories();
        QStringList none;
        // A fetch that failed must not read as "no updates".
        if (!fetchRemotePackagesTree(none) && (d->fetchFailedWithError() || d->fetchCanceled()))
            return d->m_status;
    } else {
        bool fallbackReposFetched = false;
        // The requested names go along with the fetch, so that fallback repositories can be
        // consulted for them. A false result without an error or a cancel means that nothing
        // matched, which is reported as Canceled.
        if (!fetchPackagesWithFallbackRepositories(componentsToUpdate, fallbackReposFetched)) {
            if (d->fetchFailedWithError() || d->fetchCanceled())
                return d->m_status;
            qCDebug(lcInstallerInstallLog)
                << "No components available for update with the current selection.";
            d->setStatus(Canceled);
            return d->m_status;
        }
    }

    // Read after the fetch: these are the updates marked by default, and the selection below
    // narrows them down.
    const QList<Component *> marked = componentsMarkedForInstallation();
    if (marked.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No updates available.";
        CutUpdate::recoverUnderLock(d.get());
        setCanceled();
        return d->m_status;
    }

    bool essentialUpdate = false;
    // One essential component is enough to make the whole run an essential one.
    for (const Component *component : marked)
        essentialUpdate = isEssentialUpdate(component) || essentialUpdate;

    // An essential update runs as calculated: the other updates wait for the next run.
    if (!essentialUpdate) {
        QList<Component *> requested;
        for (Component *component : marked) {
            if (componentsToUpdate.isEmpty()) {
                setModelCheckState(model, component, Qt::Checked);
                continue;
            }
            // Only names among the marked updates are matched. A name given twice is listed twice,
            // which merely sets the same check state again.
            const qsizetype count = componentsToUpdate.count(component->name());
            if (count == 0)
                setModelCheckState(model, component, Qt::Unchecked);
            for (qsizetype i = 0; i < count; ++i)
                requested.append(component);
        }
        if (!componentsToUpdate.isEmpty() && requested.isEmpty()) {
            qCDebug(lcInstallerInstallLog) << "No updates available for selected components.";
            CutUpdate::recoverUnderLock(d.get());
            return Canceled;
        }
        // Checking waits until the unrequested components have been unchecked. Done in one pass,
        // unchecking a parent later on could take a requested child with it.
        for (Component *component : std::as_const(requested))
            setModelCheckState(model, component, Qt::Checked);
    }

    // A failed or cancelled run logs no success line; the status returned below tells the caller
    // what happened.
    if (d->calculateComponentsAndRun()) {
        if (essentialUpdate) {
            qCDebug(lcInstallerInstallLog) << "Essential components updated successfully. "
                "Please restart maintenancetool to update other components.";
        } else {
            qCDebug(lcInstallerInstallLog) << "Components updated successfully.";
        }
    }
    return d->m_status;
}

// Names that are unknown or protected are skipped with a warning, and the rest are still removed.
// One removable component is enough for the run to go ahead.
int PackageManagerCore::uninstallComponentsSilently(const QStringList &components)
{
    if (components.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No components selected for uninstallation.";
        return Canceled;
    }

    ComponentModel *model = defaultComponentModel();
    // The local tree must be loaded before the loop, since componentByName() and the check states
    // depend on its components.
    fetchLocalPackagesTree();

    bool marked = false;
    for (const QString &name : components) {
        Component *component = componentByName(name);
        if (!component) {
            qCWarning(lcInstallerInstallLog).noquote().nospace() << "Cannot uninstall component "
                << name << ". Component not found in install tree.";
            continue;
        }
        if (componentUninstallableFromCommandLine(component->name())) {
            // In a maintenance run an unchecked installed component is one to remove.
            setModelCheckState(model, component, Qt::Unchecked);
            marked = true;
        }
    }

    if (marked) {
        // An earlier cancel or failure keeps its own status; the Failure below is set only when
        // none has been recorded.
        if (d->calculateComponentsAndRun())
            qCDebug(lcInstallerInstallLog) << "Components uninstalled successfully";
    } else if (!d->statusCanceledOrFailed()) {
        // Every name was unknown or protected: the command did nothing it was asked to.
        d->setStatus(Failure, tr("None of the requested components can be uninstalled."));
    }
    return d->m_status;
}

// True if the component and its whole subtree may be removed. An unknown name gives false without
// a message, and a refusal logs its reason.
bool PackageManagerCore::componentUninstallableFromCommandLine(const QString &componentName)
{
    Component *component = componentByName(componentName);
    if (!component)
        return false;

    const QList<Component *> children = component->childItems();
    for (const Component *child : children) {
        // Children are checked first, and one protected descendant is enough to keep the parent.
        // With a.b forced, asking to remove a gives false and the warning names a.b, the component
        // that blocks it.
        if (!componentUninstallableFromCommandLine(child->name()))
            return false;
    }

    if (hasCheckState(defaultComponentModel(), component))
        return true;

    QString reason;
    // The order decides which reason is logged when several apply: a forced component that is also
    // virtual is reported as forced.
    if (component->forcedInstallation()) {
        reason = QLatin1String("Cannot uninstall ForcedInstallation component ")
            + component->name();
    } else if (!component->autoDependencies().isEmpty()) {
        reason = QLatin1String("Cannot uninstall component ") + componentName
            + QLatin1String(" because it is added as auto dependency to ")
            + component->autoDependencies().join(QLatin1Char(','));
    } else if (component->isVirtual() && !virtualComponentsVisible()) {
        reason = QLatin1String("Cannot uninstall virtual component ") + component->name();
    } else {
        reason = QLatin1String("Cannot uninstall component ") + component->name();
    }
    qCWarning(lcInstallerInstallLog).noquote() << reason;
    return false;
}

// Success, Failure and Canceled are told apart here, so a script that calls the command can
// distinguish a removal that broke from one that was stopped.
int PackageManagerCore::removeInstallationSilently()
{
    setCompleteUninstallation(true);
    qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
    // The automatic confirmation is tested first, so the console question is not asked when it is
    // set.
    if (d->m_autoConfirmCommand || d->askUserConfirmCommand()) {
        if (run())
            return Success;
        // A run that did not succeed and was not cancelled counts as a failure, whatever other
        // status it left behind.
        if (d->m_status != Canceled)
            return Failure;
        // What the cancelled removal left is stored, as the wizard stores it
        // when it closes; it ends as other cancels do.
        writeMaintenanceTool();
        return Canceled;
    }

    qCDebug(lcInstallerInstallLog) << "Uninstallation aborted.";
    // A declined removal must not exit as if it had succeeded.
    d->setStatus(Canceled);
    return d->m_status;
}

// The generator mode and the hybrid setting must be in place before the fetch, because the call
// below both fetches and runs.
int PackageManagerCore::createOfflineInstaller(const QStringList &componentsToAdd,
    HybridInstaller hybridInstaller)
{
    setOfflineGenerator();
    d->setHybridInstaller(hybridInstaller);
    return d->fetchComponentsAndInstall(componentsToAdd);
}

// Selects the named components and aliases and returns true if at least one was selected. Problems
// are appended to errorMessage, one line each, and do not stop the other names unless the alias
// check aborts.
bool PackageManagerCore::checkComponentsForInstallation(const QStringList &components,
    QString &errorMessage, bool &aliasCheckFailed, bool fallbackReposFetched)
{
    ComponentModel *model = defaultComponentModel();
    bool selected = false;
    const auto report = [&errorMessage](const QString &text) {
        errorMessage.append(text + QLatin1Char('\n'));
    };
    // Ends the whole check at once. Components checked earlier in the loop stay checked, and
    // aliasCheckFailed lets the caller tell this from an empty selection.
    const auto abort = [this, &aliasCheckFailed]() {
        aliasCheckFailed = true;
        setCanceled();
        return false;
    };

    for (const QString &name : components) {
        if (Component *component = componentByName(name)) {
            // A component can exist without a row in the model. The branches below find out why,
            // so that the message names the cause.
            if (!model->indexFromComponentName(component->treeName()).isValid()) {
                if (component->isVirtual()) {
                    report(tr("Cannot install %1. Component is virtual.").arg(name));
                    continue;
                }
                const Component *parent = component->parentComponent();
                // Stops at the nearest virtual ancestor. Reaching the top without one leaves
                // parent null, and the component is reported as not found.
                while (parent && !parent->isVirtual())
                    parent = parent->parentComponent();
                if (parent) {
                    report(tr("Cannot install %1. Component is a descendant of a virtual "
                              "component %2.").arg(name, parent->name()));
                } else {
                    report(tr("Cannot install %1. Component not found.").arg(name));
                }
            } else if (hasCheckState(model, component) || component->forcedInstallation()) {
                // An installed component gets a message but does not count as selected, so a
                // request made up only of installed ones ends as cancelled.
                if (component->isInstalled()) {
                    report(tr("Component %1 already installed").arg(name));
                } else {
                    setModelCheckState(model, component, Qt::Checked);
                    selected = true;
                }
            } else if (!component->autoDependencies().isEmpty()) {
                report(tr("Cannot install component %1. Component is installed only as "
                          "automatic dependency to %2.")
                           .arg(name, component->autoDependencies().join(QLatin1Char(','))));
            } else if (!component->isCheckable()) {
                report(tr("Cannot install component %1. Component is not checkable, meaning "
                          "you have to select one of the subcomponents.").arg(name));
            } else if (component->isUnstable()) {
                report(tr("Cannot install component %1. There was a problem loading this "
                          "component, so it is marked unstable and cannot be selected.")
                           .arg(name));
            }
            continue;
        }

        // Aliases are tried only after the components, so a component wins when both have the same
        // name.
        ComponentAlias *alias = aliasByName(name);
        if (!alias) {
            report(tr("Cannot install %1. Component not found.").arg(name));
        } else if (alias->isUnstable()) {
            report(tr("Cannot select alias %1. There was a problem loading this alias, so it "
                      "is marked unstable and cannot be selected.").arg(name));
            return abort();
        } else if (alias->isVirtual()) {
            report(tr("Cannot select %1. Alias is marked virtual, meaning it cannot be "
                      "selected manually.").arg(name));
        } else if (alias->missingOptionalComponents() && !fallbackReposFetched) {
            // More repositories may bring the missing components.
            return abort();
        } else {
            alias->setSelected(true);
            selected = true;
        }
    }

    // With no valid name left the run is marked as cancelled. A partly valid request still returns
    // true, with the complaints in errorMessage.
    if (!selected)
        setCanceled();
    return selected;
}

} // namespace Tessel
