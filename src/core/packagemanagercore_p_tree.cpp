/*
 * Turns a flat table of components, keyed by dotted names, into a tree, gives it its first check
 * states and proves that the whole set can be resolved before the build succeeds. Check states are
 * saved to a snapshot and put back around that trial, since it checks everything. The clearing
 * methods empty the lists of pointers before they delete the components, then drop the lookups,
 * script engine and calculators shared by both trees. Replacements are kept in separate tables for
 * the updater and for the other modes. Smaller helpers decide whether a package needs an update
 * and apply unstable marks that had to wait until components could be found by name.
 */
#include "packagemanagercore_p.h"
#include "packagemanagercore.h"

#include "binaryformatenginehandler.h"
#include "component.h"
#include "componentchecker.h"
#include "globals.h"
#include "installercalculator.h"
#include "loggingutils.h"
#include "messageboxhandler.h"
#include "scriptengine.h"
#include "uninstallercalculator.h"
#include "update.h"
#include "versioncompare.h"

#include <QtCore/QDebug>

#include <vector>

// The component tree built from the flat component table, check-state
// snapshots, clearing the trees and the marks found while a tree is built.

namespace Tessel {

// Returns false with the status set when scripts or dependencies fail, and at once when the run
// was already canceled or failed. Unresolved dependencies leave the tree in place, while an Error
// clears it. After an Error the pointers in the caller's table must not be used, as the root
// components have been deleted.
bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components,
    bool loadScript)
{
    if (statusCanceledOrFailed())
        return false;

    try {
        // In sorting order, so that each child lands at the end of its parent's
        // sorted children: attaching a wide tree stays n log n.
        struct Entry
        {
            int priority;
            QString displayName;
            QString key;
            Component *component;
        };
        std::vector<Entry> entries;
        entries.reserve(components.size());
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            entries.push_back({ it.value()->value(QLatin1String("SortingPriority")).toInt(),
                it.value()->displayName(), it.key(), it.value() });
        }
        // The order of SortingPriorityGreaterThan, with the keys read once.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &lhs, const Entry &rhs) {
            // Higher priority first, then the display name in ascending order: (10, "B"), (5,
            // "C"), (10, "A") becomes A, B, C.
            if (lhs.priority != rhs.priority)
                return lhs.priority > rhs.priority;
            return lhs.displayName < rhs.displayName;
        });
        for (const Entry &entry : entries) {
            Component *component = entry.component;
            QString id = entry.key;
            // Cuts one part off the name until an ancestor exists. For "org.lib.core" it tries
            // "org.lib", and if that is not in the table, "org". When the name runs out the
            // component has no parent and becomes a root below.
            while (!id.isEmpty() && !component->parentComponent()) {
                id = id.section(QLatin1Char('.'), 0, -2);
                if (Component *parent = components.value(id))
                    parent->appendComponent(component);
            }
        }
        for (Component *component : std::as_const(components)) {
            if (!component->parentComponent())
                m_core->appendRootComponent(component);
        }

        if (loadScript && !loadComponentScripts(components, false))
            return false;

        // Runs after the scripts, so it sees what they changed. Defaults count in an installer
        // alone; elsewhere a component starts checked because it is installed. Tristate components
        // are left out, as their state follows their children.
        for (Component *component : std::as_const(components)) {
            if (component->isCheckable() && !component->isTristate()) {
                if (component->isDefault() && isInstaller())
                    component->setCheckState(Qt::Checked);
                else if (component->isInstalled())
                    component->setCheckState(Qt::Checked);
            } else if (component->isVirtual() && component->isInstalled()) {
                component->setCheckState(Qt::Checked);
            }
        }

        // The roots were appended in the order of the hash, which is arbitrary, so they need a
        // sort of their own.
        std::sort(m_rootComponents.begin(), m_rootComponents.end(),
            Component::SortingPriorityGreaterThan());

        // Must come before the loop that checks everything, or the snapshot would hold the trial's
        // states.
        storeCheckState();

        // The complete set must resolve before anybody sees the tree.
        for (Component *component : std::as_const(components))
            component->setCheckState(Qt::Checked);
        m_installerCalculator = std::make_unique<InstallerCalculator>(m_core,
            m_autoDependencyComponentHash);
        const QList<Component *> all = components.values();
        if (!m_installerCalculator->solve(all)) {
            // The tree stays; the user's states do not stay all checked.
            restoreCheckState();
            failWithErrorBox(PackageManagerCore::tr("Unresolved dependencies"),
                m_installerCalculator->error());
            return false;
        }
        // Besides undoing the trial, this unchecks unstable components that are not installed.
        restoreCheckState();

        if (LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose) {
            for (Component *component : all) {
                const QStringList warnings = ComponentChecker::checkComponent(component);
                for (const QString &warning : warnings)
                    qCWarning(lcDeveloperBuild).noquote() << warning;
            }
        }
        return true;
    } catch (const Error &error) {
        clearAllComponentLists();
        failWithErrorBox(PackageManagerCore::tr("Error"), error.message());
        return false;
    }
}

// The status keeps the plain text and the box gets the escaped one, so "<b>" is shown as typed.
// The status is set first and is already Failure while the box is open.
void PackageManagerCorePrivate::failWithErrorBox(const QString &title, const QString &error)
{
    setStatus(PackageManagerCore::Failure, error);
    // Component and alias names come from repositories; the box shows rich text.
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QLatin1String("Error"), title, error.toHtmlEscaped(), QMessageBox::Ok,
        QMessageBox::NoButton);
}

// Replaces any earlier snapshot. The keys are plain pointers, so a component must be taken out of
// the hash before it is deleted.
void PackageManagerCorePrivate::storeCheckState()
{
    m_coreCheckedHash.clear();
    const QList<Component *> all = components(PackageManagerCore::AllButReplacements);
    m_coreCheckedHash.reserve(all.size());
    for (Component *component : all)
        m_coreCheckedHash.insert(component, component->checkState());
}

// Uses the snapshot up: a second call without a new storeCheckState finds it empty and changes
// nothing.
void PackageManagerCorePrivate::restoreCheckState()
{
    if (m_coreCheckedHash.isEmpty())
        return;
    for (auto it = m_coreCheckedHash.cbegin(); it != m_coreCheckedHash.cend(); ++it) {
        Component *component = it.key();
        component->setCheckState(it.value());
        // Overrides the stored state, so an unstable component that was checked by default does
        // not come back checked. An installed one keeps its state.
        if (component->isUnstable() && !component->isInstalled())
            component->setCheckState(Qt::Unchecked);
    }
    m_coreCheckedHash.clear();
}

// Deletes the roots and the components set aside by dropComponentFromTree. The replacement lists
// are only emptied here; their components are not deleted through them.
void PackageManagerCorePrivate::clearAllComponentLists()
{
    const QList<ComponentAlias *> aliases = m_componentAliases.values();
    m_componentAliases.clear();
    qDeleteAll(aliases);

    // Copied before the lists are emptied, so that no list still holds a component while the
    // destructors run.
    const QList<Component *> toDelete = m_rootComponents + m_deletedReplacedComponents;
    m_rootComponents.clear();
    m_rootDependencyReplacements.clear();
    m_deletedReplacedComponents.clear();
    m_componentsToReplaceAllMode.clear();
    m_coreCheckedHash.clear();
    m_foundEssentialUpdate = false;
    qDeleteAll(toDelete);

    cleanUpComponentEnvironment();
}

// Deletes the updater's components, their dependencies and their replacements. They are gathered
// in a set, because one component may be in several of these lists and must be deleted once.
void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    QSet<Component *> toDelete(m_updaterComponents.cbegin(), m_updaterComponents.cend());
    toDelete.unite(QSet<Component *>(m_updaterComponentsDeps.cbegin(),
        m_updaterComponentsDeps.cend()));
    for (const auto &pair : std::as_const(m_componentsToReplaceUpdaterMode)) {
        if (toDelete.contains(pair.second)) {
            qCWarning(lcDeveloperBuild) << "a replacement was already in the list - is that correct?";
            continue;
        }
        toDelete.insert(pair.second);
    }

    m_updaterComponents.clear();
    m_updaterComponentsDeps.clear();
    m_updaterDependencyReplacements.clear();
    m_componentsToReplaceUpdaterMode.clear();
    m_foundEssentialUpdate = false;
    // The snapshot may hold these components too. Left in it, a later restoreCheckState would
    // write through deleted pointers.
    for (Component *component : std::as_const(toDelete))
        m_coreCheckedHash.remove(component);
    qDeleteAll(toDelete);

    cleanUpComponentEnvironment();
}

// Drops what was derived from the components. Both clearing methods call it last, even when just
// one tree went, so the lookups and calculators have to be built anew for the tree that remains.
void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    m_autoDependencyComponentHash.clear();
    m_localDependencyComponentHash.clear();
    m_componentByNameHash.clear();
    if (isPackageManager() || isUpdater())
        BinaryFormatEngineHandler::instance()->clear();
    delete m_componentScriptEngine;
    m_componentScriptEngine = nullptr;
    m_installerCalculator.reset();
    m_uninstallerCalculator.reset();
}

QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    return isUpdater() ? m_updaterDependencyReplacements : m_rootDependencyReplacements;
}

// Returns a reference, so changes go to the table of the current mode. The rollback also looks
// here for a component that has left the tree.
PackageManagerCorePrivate::ReplacementTable &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? m_componentsToReplaceUpdaterMode : m_componentsToReplaceAllMode;
}

// Forgets the component in the replacement tables of both modes and sets it aside for
// clearAllComponentLists to delete. It must not stay in m_rootComponents, or it would be deleted
// twice.
void PackageManagerCorePrivate::dropComponentFromTree(Component *component)
{
    for (ReplacementTable *table : { &m_componentsToReplaceAllMode,
             &m_componentsToReplaceUpdaterMode }) {
        for (auto it = table->begin(); it != table->end();) {
            // Either side of a pair may be the component. erase returns the next entry, so the
            // iterator moves on only when nothing was erased.
            if (it->first == component || it->second == component)
                it = table->erase(it);
            else
                ++it;
        }
    }
    m_rootDependencyReplacements.removeAll(component);
    m_updaterDependencyReplacements.removeAll(component);
    // Cleared whole, since the component may still be found through it.
    m_componentByNameHash.clear();
    if (!m_deletedReplacedComponents.contains(component))
        m_deletedReplacedComponents.append(component);
}

bool PackageManagerCorePrivate::packageNeedsUpdate(const LumoUpdater::LocalPackage &localPackage,
    const LumoUpdater::Update *update) const
{
    const QString contentSha1 = update->data(QLatin1String("ContentSha1")).toString();
    // A content hash decides alone: a different one means an update even if the version is equal
    // or lower, and an equal one means none even if the version is higher.
    if (!contentSha1.isEmpty())
        return contentSha1 != localPackage.contentSha1;
    const QString version = update->data(QLatin1String("Version")).toString();
    return LumoUpdater::compareVersion(version, localPackage.version) > 0;
}

// Needs the tree in place, as the names are looked up in it. A name that is not found is logged
// and dropped with the rest, so it is not tried again.
void PackageManagerCorePrivate::commitPendingUnstableComponents()
{
    if (m_pendingUnstableComponents.isEmpty())
        return;
    for (auto it = m_pendingUnstableComponents.cbegin(); it != m_pendingUnstableComponents.cend();
         ++it) {
        Component *component = m_core->componentByName(PackageManagerCore::checkableName(it.key()));
        if (!component) {
            qCWarning(lcInstallerInstallLog)
                << "Failure while marking component unstable. No such component exists:" << it.key();
            continue;
        }
        component->setUnstable(it->first, it->second);
    }
    m_pendingUnstableComponents.clear();
}

} // namespace Tessel
