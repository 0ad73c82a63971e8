/*
 * Turns repository records and installed packages into Component objects, either for the full tree
 * or for the updater's list. Both builders gather components in a local hash under a scope guard,
 * so that an early return or an Error frees whatever has not been handed on. A Data object points
 * at that hash and at the installed packages and carries the replacement list, which is resolved
 * once registration is over. Only then do the components in the hash pass to the tree or the list,
 * and the guard is dismissed.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "consoleutils.h"
#include "errors.h"
#include "globals.h"
#include "settings.h"
#include "update.h"

#include <QtCore/QDebug>
#include <QtCore/QScopeGuard>

#include <algorithm>
#include <memory>

// The full tree and the updater's list, built from the repository records
// merged with the installed packages.

namespace Tessel {

namespace {

// Reason stored with a component that loses its tree name in a collision. fetchLocalPackagesTree
// writes the same text as a literal, so a change here has to be made there too.
const QString scTreeNameConflict = QStringLiteral("Tree name conflicts with an existing indentifier");

bool isTrue(const LumoUpdater::Update *update, const char *key)
{
    // A missing key reads as "false" and case does not matter, so "True" counts as true while
    // "yes" does not.
    return update->data(QLatin1String(key), QLatin1String("false")).toString().toLower()
        == QLatin1String("true");
}

QString treeNameOf(const LumoUpdater::Update *update)
{
    // The record holds the tree name as the first half of a pair. A value that is no such pair
    // converts to a default one, so the result is then an empty string, which the caller reads as
    // no tree name.
    return update->data(QLatin1String("TreeName")).value<QPair<QString, bool>>().first;
}

// A component leaving the table must leave the replacement list too, or the
// list would name a deleted component.
void forgetComponent(PackageManagerCore::Data &data, Component *component)
{
    data.replacements.remove(component);
}

// The component of a repository record; null when it may not be registered.
std::unique_ptr<Component> componentFromRecord(PackageManagerCore *core,
    PackageManagerCore::Data &data, LumoUpdater::Update *update)
{
    auto component = std::make_unique<Component>(core);
    // Data is reused from one record to the next, so the current record has to be set again before
    // updateComponentData sees it.
    data.package = update;
    component->loadDataFromPackage(*update);
    if (core->updateComponentData(data, component.get()))
        return component;
    // Must come before the return, which destroys the component while the replacement list is
    // keyed by its pointer.
    forgetComponent(data, component.get());
    return nullptr;
}

// Repository pass: tree-named records come second, so that they never take a
// place that a plain name holds. False when the run was canceled.
bool addRepositoryComponents(PackageManagerCore *core, PackageManagerCore::Data &data,
    const QList<LumoUpdater::Update *> &remotes, QMap<QString, QString> *remoteTreeNames)
{
    const PackageManagerCorePrivate *const d = PackageManagerCorePrivate::get(core);
    QList<LumoUpdater::Update *> deferred;
    for (int pass = 0; pass < 2; ++pass) {
        // Records are appended to deferred in the first pass only, so the list does not change
        // while the second pass walks it.
        const QList<LumoUpdater::Update *> &records = pass == 0 ? remotes : deferred;
        for (LumoUpdater::Update *update : records) {
            if (d->statusCanceledOrFailed())
                return false;
            // Say record "b" has the tree name "x" and another record is plainly named "x".
            // Whatever their order in remotes, "x" is registered in the first pass, and "b" comes
            // up in the second, when the table already shows the place as taken.
            if (pass == 0 && !treeNameOf(update).isEmpty()) {
                deferred.append(update);
                continue;
            }
            std::unique_ptr<Component> component = componentFromRecord(core, data, update);
            if (!component)
                continue;
            const QString treeName = component->value(QLatin1String("TreeName"));
            // Maps component name to tree name. The table is keyed by tree place, so
            // fetchAllPackages needs this map to find such a component by its name.
            if (!treeName.isEmpty())
                remoteTreeNames->insert(component->name(), treeName);
            // Read the key before release(): within one call the arguments have no fixed order,
            // and the pointer could already be null when treeName() is called.
            const QString key = component->treeName();
            data.components->insert(key, component.release());
        }
    }
    return true;
}

// Loads the scripts of the listed updates and their dependencies and checks them;
// with an essential update, only the important ones can be taken. False when the
// run was canceled or a script failed.
bool checkUpdaterComponents(PackageManagerCorePrivate *d,
    const QHash<QString, Component *> &listed)
{
    if (!d->loadComponentScripts(listed, false))
        return false;
    for (Component *component : listed) {
        if (d->statusCanceledOrFailed())
            return false;
        // Unstable components keep the state they have and are not selected here.
        if (!component->isUnstable())
            component->setCheckState(Qt::Checked);
    }

    const QList<Component *> &dependencies = d->updaterComponentsDeps();
    if (!d->loadComponentScripts(dependencies, false))
        return false;
    for (Component *component : dependencies) {
        if (d->statusCanceledOrFailed())
            return false;
        // Unlike the listed updates, a dependency is checked only if it is already installed; the
        // others keep their state.
        if (component->isInstalled() && !component->isUnstable())
            component->setCheckState(Qt::Checked);
    }

    if (!d->foundEssentialUpdate())
        return true;
    for (Component *component : listed) {
        if (d->statusCanceledOrFailed())
            return false;
        // Every listed component is locked, important or not. The important ones stay enabled and
        // keep the state the first loop gave them, while the rest are disabled and lose their
        // check mark.
        component->setCheckable(false);
        component->setSelectable(false);
        const bool important = component->value(QLatin1String("Essential"),
                QLatin1String("false")).toLower() == QLatin1String("true")
            || component->value(QLatin1String("ForcedUpdate"), QLatin1String("false"))
                       .toLower() == QLatin1String("true");
        if (important) {
            component->setEnabled(true);
        } else {
            component->setEnabled(false);
            component->setCheckState(Qt::Unchecked);
        }
    }
    return true;
}

} // namespace

// Registers the repository components first, then lets installed ones take over where the tree
// places differ. Where both sides agree on the place, the repository component stays and the
// installed one is discarded. An Error is shown in a box and ends as false.
// finishAllComponentsReset is emitted on success only, so listeners may see the start signal
// without its counterpart.
bool PackageManagerCore::fetchAllPackages(const QList<LumoUpdater::Update *> &remotes,
    const QMap<QString, LumoUpdater::LocalPackage> &locals)
{
    emit startAllComponentsReset();

    QHash<QString, Component *> components;
    // Until the tree takes them, the components of the table belong to it.
    auto dropTable = qScopeGuard([&components] { qDeleteAll(components); });

    try {
        d->clearAllComponentLists();

        Data data;
        data.components = &components;
        data.installedPackages = &locals;

        QMap<QString, QString> remoteTreeNames;
        if (!addRepositoryComponents(this, data, remotes, &remoteTreeNames))
            return false;

        // Installed pass: every installed package is in the tree once, at its
        // installed place.
        QMap<QString, QString> treeNames = remoteTreeNames;
        // Takes ownership of the installed component and gives it its place even if that is
        // occupied. Example: repository component "a" has the tree name "x" and a package plainly
        // named "x" is installed. The key is "x", original becomes "a", and the holder moves to
        // "a" without its tree name if unstable components are allowed and "a" is free; otherwise
        // it is deleted. The installed "x" then goes in at "x".
        const auto registerInstalled = [&](std::unique_ptr<Component> local) {
            const QString key = local->treeName();
            if (components.contains(key)) {
                // Reverse lookup in the untouched repository map; an empty result means that no
                // repository component claimed this place through a tree name. This is why later
                // edits go to the copy, treeNames.
                const QString original = remoteTreeNames.key(key);
                qCritical() << "Cannot register component" << (original.isEmpty() ? key : original)
                            << "with name" << key << "! Component with identifier" << key
                            << "already exists.";
                if (!original.isEmpty())
                    treeNames.remove(original);
                // Taken out first, because inserting under an occupied key would overwrite the
                // pointer and leave the holder without an owner.
                Component *holder = components.take(key);
                if (!original.isEmpty() && !components.contains(original)
                    && settings().allowUnstableComponents()) {
                    qCDebug(lcInstallerInstallLog)
                        << "Registering component with the original indetifier:" << original;
                    holder->removeValue(QLatin1String("TreeName"));
                    // Only noted here. The mark is applied by commitPendingUnstableComponents once
                    // the tree has been built.
                    d->m_pendingUnstableComponents.insert(holder->name(),
                        std::make_pair(Component::InvalidTreeName, scTreeNameConflict));
                    components.insert(original, holder);
                } else {
                    forgetComponent(data, holder);
                    delete holder;
                }
            }
            const QString localTreeName = local->value(QLatin1String("TreeName"));
            if (!localTreeName.isEmpty())
                treeNames.insert(local->name(), localTreeName);
            components.insert(key, local.release());
        };
        // The installed component stands for the repository one from now on.
        const auto replaceRemote = [&](Component *local, Component *remote) {
            updateLocalComponent(local, remote);
            // Moves the replacement entry over to the installed component, so that it survives the
            // deletion of the repository one. A null remote has no entry, and deleting null does
            // nothing.
            if (remote && data.replacements.contains(remote))
                data.replacements.insert(local, data.replacements.take(remote));
            delete remote;
        };

        for (const LumoUpdater::LocalPackage &package : locals) {
            auto local = std::make_unique<Component>(this);
            local->loadDataFromPackage(package);
            const QString name = local->name();
            const QString localTreeName = local->value(QLatin1String("TreeName"));

            if (!remoteTreeNames.contains(name)) {
                Component *remote = components.value(name);
                // Both sides are plain, so the repository component already stands at the right
                // place. The check of its own TreeName matters: a component found under this name
                // may be a different one that sits here through its tree name, and then the
                // installed package must go on to the collision handling.
                if (remote && localTreeName.isEmpty()
                    && remote->value(QLatin1String("TreeName")).isEmpty()) {
                    continue;
                }
                if (remote && !localTreeName.isEmpty())
                    replaceRemote(local.get(), components.take(name));
            } else {
                const QString remoteTreeName = remoteTreeNames.value(name);
                // With equal tree names the repository component stays. If the repository says "x"
                // and the installed package says "y", the component at "x" is taken out and the
                // installed one is registered at "y".
                if (remoteTreeName == localTreeName)
                    continue;
                replaceRemote(local.get(), components.take(remoteTreeName));
            }
            registerInstalled(std::move(local));
        }

        // Gets the name map by pointer and can change it, so the automatic tree names are created
        // afterwards from the result.
        storeReplacedComponents(components, data, &treeNames);
        createAutoTreeNames(components, treeNames);

        if (d->statusCanceledOrFailed())
            return false;
        // From here the tree owns the components, even if building it fails. Leaving the guard
        // active would delete them a second time.
        dropTable.dismiss();
        if (!d->buildComponentTree(components, true))
            return false;

        d->commitPendingUnstableComponents();
        const bool result = d->buildComponentAliases();
        if (result)
            emit finishAllComponentsReset(d->m_rootComponents);
        return result;
    } catch (const Error &error) {
        // The guard was set up outside the try block, so it still runs after this handler and
        // frees a table that was not handed over yet.
        d->clearAllComponentLists();
        d->failWithErrorBox(tr("Error"), error.message());
        return false;
    }
}

// Sorts repository records into real updates and mere dependencies. A component starts in the
// dependency list and moves to the updates table only after passing every test below, so that it
// has one owner at any moment. An empty result is a success, reported with an empty list.
bool PackageManagerCore::fetchUpdaterPackages(const QList<LumoUpdater::Update *> &remotes,
    const QMap<QString, LumoUpdater::LocalPackage> &locals)
{
    emit startUpdaterComponentsReset();

    QHash<QString, Component *> updates;
    // Until the list takes them, the components with an update belong to the table.
    auto dropTable = qScopeGuard([&updates] { qDeleteAll(updates); });

    try {
        d->clearUpdaterComponentLists();
        d->m_foundEssentialUpdate = false;

        // Starts with every installed package; those matched by an accepted record are struck out,
        // and the rest are added as dependencies after the loop.
        QMap<QString, LumoUpdater::LocalPackage> unmatched = locals;
        QStringList replacedNames;
        Data data;
        data.components = &updates;
        data.installedPackages = &locals;

        for (LumoUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed())
                return false;

            std::unique_ptr<Component> component = componentFromRecord(this, data, update);
            if (!component)
                continue;
            Component *dependency = component.release();
            d->m_updaterComponentsDeps.append(dependency);
            const QString name = dependency->name();
            unmatched.remove(name);

            // A record concerns this installation if its package is installed or if it replaces an
            // installed one.
            bool valid = locals.contains(name);
            const QStringList replaces
                = splitCommaList(update->data(QLatin1String("Replaces")).toString());
            for (const QString &replaced : replaces) {
                if (!locals.contains(replaced))
                    continue;
                replacedNames.append(replaced);
                valid = true;
            }
            // Only an update marked "false" plainly stays a dependency when
            // nothing installed asks for it.
            if (!valid && update->data(QLatin1String("Essential"), QLatin1String("false"))
                                  .toString().toLower() == QLatin1String("false")) {
                continue;
            }

            // Gives a default-constructed package when the name is not installed, as with an
            // essential or replacing newcomer.
            const LumoUpdater::LocalPackage installed = locals.value(name);
            if (!d->packageNeedsUpdate(installed, update))
                continue;
            const QDate releaseDate = update->data(QLatin1String("ReleaseDate")).toDate();
            // Only a strictly later installation date rules the update out; one from the release
            // day itself still goes on. fetchPackagesTree uses >= in its own check.
            if (installed.lastUpdateDate > releaseDate)
                continue;

            // Set only after the tests above, so an essential package that is already up to date
            // does not restrict the choice of the other updates.
            if (isTrue(update, "Essential") || isTrue(update, "ForcedUpdate"))
                d->m_foundEssentialUpdate = true;
            // The last entry is still this component, since nothing was appended after it in this
            // round.
            d->m_updaterComponentsDeps.removeLast();
            updates.insert(name, dependency);
        }

        for (const LumoUpdater::LocalPackage &package : std::as_const(unmatched)) {
            auto *component = new Component(this);
            // Put into the list before loading, so that an exception while loading does not leave
            // the component without an owner.
            d->m_updaterComponentsDeps.append(component);
            component->loadDataFromPackage(package);
        }

        QHash<QString, Component *> replacedInstalled;
        for (const LumoUpdater::LocalPackage &package : locals) {
            if (!replacedNames.contains(package.name))
                continue;
            auto component = std::make_unique<Component>(this);
            component->loadDataFromPackage(package);
            replacedInstalled.insert(package.name, component.release());
            // If "b" replaces the installed "a" and "a" has an update of its own, that update is
            // dropped: updating a package that is about to be replaced would be pointless.
            if (Component *update = updates.take(package.name)) {
                forgetComponent(data, update);
                delete update;
            }
        }
        QHash<QString, Component *> replacing = replacedInstalled;
        // No key clashes here, because updates of replaced packages were removed in the loop
        // above.
        for (auto it = updates.cbegin(); it != updates.cend(); ++it)
            replacing.insert(it.key(), it.value());
        storeReplacedComponents(replacing, data);
        // The replacement table owns the installed components it took; the
        // others are not needed.
        QSet<Component *> taken;
        // The second half of each pair is the component being replaced. Collecting these first
        // tells which of the installed components were taken and must not be deleted.
        for (const auto &pair : std::as_const(d->componentsToReplace()))
            taken.insert(pair.second);
        for (Component *component : std::as_const(replacedInstalled)) {
            if (!taken.contains(component))
                delete component;
        }

        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
            emit finishUpdaterComponentsReset(d->m_updaterComponents);
            return true;
        }

        for (Component *component : std::as_const(updates))
            appendUpdaterComponent(component);
        // Empties the table and keeps a copy of its pointers for the checks below; the components
        // themselves now belong to the updater list.
        const QHash<QString, Component *> listed = std::exchange(updates, {});
        dropTable.dismiss();

        if (!checkUpdaterComponents(d.get(), listed))
            return false;

        std::sort(d->m_updaterComponents.begin(), d->m_updaterComponents.end(),
            Component::SortingPriorityGreaterThan());
        emit finishUpdaterComponentsReset(d->m_updaterComponents);
        return true;
    } catch (const Error &error) {
        d->clearUpdaterComponentLists();
        d->failWithErrorBox(tr("Error"), error.message());
        return false;
    }
}

} // namespace Tessel
