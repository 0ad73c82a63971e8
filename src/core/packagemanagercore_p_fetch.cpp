/*
 * Offers the ways to load components and reports how they ended through the status and a bool. The
 * local path builds its tree right here from the installed packages. The remote and compressed
 * paths read repository metadata first and then meet in fetchPackagesTree, which chooses between
 * the updater's list and the full tree. The fallback variant runs the remote path a second time
 * with more repositories when the first found no packages.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "globals.h"
#include "settings.h"
#include "update.h"

#include <QtCore/QDebug>
#include <QtCore/QScopeGuard>

#include <memory>

// Fetching the component tree: the installed components alone, or the
// repositories' metadata merged with them.

namespace Tessel {

namespace {

// Same rule as the function of this name next to fetchAllPackages; the two must agree on which
// records count as important.
bool isTrue(const LumoUpdater::Update *update, const char *key)
{
    return update->data(QLatin1String(key), QLatin1String("false")).toString().toLower()
        == QLatin1String("true");
}

} // namespace

bool PackageManagerCore::fetchLocalPackagesTree()
{
    // Replaces the status of an earlier run, which the canceled-or-failed checks below would
    // otherwise pick up.
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode."));
        return false;
    }

    const QMap<QString, LumoUpdater::LocalPackage> installed = d->localInstalledPackages();
    if (installed.isEmpty()) {
        // Reading the installed packages may have failed with a message of its own, which is kept;
        // the general one is set only if there was no failure.
        if (status() != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    emit startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    auto dropTable = qScopeGuard([&components] { qDeleteAll(components); });
    QMap<QString, QString> treeNames;

    // Here the component that came first keeps its place, and the newcomer has to give way.
    // Example: "a" is installed and "b" has the tree name "a". The key "a" is taken, so "b" is
    // registered under its own name without the tree name, provided that unstable components are
    // allowed and "b" is free. A plain newcomer or one without a free place is dropped.
    const auto registerPackage = [&](const LumoUpdater::LocalPackage &package) {
        auto component = std::make_unique<Component>(this);
        component->loadDataFromPackage(package);
        QString key = component->treeName();
        if (components.contains(key)) {
            qCritical() << "Cannot register component" << component->name() << "with name" << key
                        << "! Component with identifier" << key << "already exists.";
            if (component->value(QLatin1String("TreeName")).isEmpty())
                return;
            key = component->name();
            if (!settings().allowUnstableComponents() || components.contains(key))
                return;
            qCDebug(lcInstallerInstallLog) << "Registering component with the original indetifier:"
                                           << component->name();
            // Has to happen before the tree name is read again below, or the rejected name would
            // still get into treeNames.
            component->removeValue(QLatin1String("TreeName"));
            d->m_pendingUnstableComponents.insert(component->name(),
                std::make_pair(Component::InvalidTreeName,
                    QStringLiteral("Tree name conflicts with an existing indentifier")));
        }
        const QString treeName = component->value(QLatin1String("TreeName"));
        if (!treeName.isEmpty())
            treeNames.insert(component->name(), treeName);
        components.insert(key, component.release());
    };

    // Tree-named components never take a place that a plain one holds.
    QList<const LumoUpdater::LocalPackage *> deferred;
    for (const LumoUpdater::LocalPackage &package : installed) {
        if (package.treeName.first.isEmpty())
            registerPackage(package);
        else
            deferred.append(&package);
    }
    for (const LumoUpdater::LocalPackage *package : std::as_const(deferred))
        registerPackage(*package);

    createAutoTreeNames(components, treeNames);

    if (d->statusCanceledOrFailed())
        return false;
    // buildComponentTree takes over the components even when it fails, so the guard must be off
    // before the call.
    dropTable.dismiss();
    if (!d->buildComponentTree(components, false))
        return false;

    d->commitPendingUnstableComponents();
    updateDisplayVersions(QLatin1String("DisplayVersion"));
    emit finishAllComponentsReset(d->m_rootComponents);
    d->setStatus(Success);
    return true;
}

// Loads the metadata, checks that the requested components can be installed and then builds the
// tree. Finding no packages ends in the status NoPackagesFound, which
// fetchPackagesWithFallbackRepositories relies on to decide whether a second try makes sense.
bool PackageManagerCore::fetchRemotePackagesTree(const QStringList &components)
{
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode."));
        return false;
    }

    const QMap<QString, LumoUpdater::LocalPackage> installed = d->localInstalledPackages();
    // An installer goes on even if the installed packages could not be read; in the other modes
    // this failure ends the fetch.
    if (!isInstaller() && status() == Failure)
        return false;

    // The steps run in this order and stop at the first that fails, so resources are added only
    // after both kinds of metadata have been fetched.
    if (!d->fetchMetaInformationFromRepositories(RepositoryMetadata)
        || !d->fetchMetaInformationFromRepositories(CompressedRepositories)
        || !d->addUpdateResourcesFromRepositories(false)) {
        return false;
    }

    const QList<LumoUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty()) {
        // A finder that could not read the sources failed; repositories read
        // without error that offer nothing, or no repository at all (an
        // installation from an offline installer), mean no packages.
        const bool noSources = d->m_packageSources.isEmpty()
            && d->m_compressedPackageSources.isEmpty();
        if (!noSources && d->m_updateFinder && d->m_updateFinder->error() != 0)
            return false;
        d->setStatus(NoPackagesFound);
        return false;
    }

    if (!d->installablePackagesFound(components))
        return false;

    d->m_componentsToBeInstalled = components;
    return fetchPackagesTree(packages, installed);
}

// Unlike fetchRemotePackagesTree, this neither sets the status to Running at the start nor to
// NoPackagesFound for an empty result, so a caller may get false with the status unchanged.
bool PackageManagerCore::fetchCompressedPackagesTree()
{
    const QMap<QString, LumoUpdater::LocalPackage> installed = d->localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories(CompressedRepositories)
        || !d->addUpdateResourcesFromRepositories(true)) {
        return false;
    }

    const QList<LumoUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty())
        return false;
    return fetchPackagesTree(packages, installed);
}

bool PackageManagerCore::fetchPackagesWithFallbackRepositories(const QStringList &components,
    bool &fallBackReposFetched)
{
    if (fetchRemotePackagesTree(components))
        return true;
    // More repositories help only when nothing was found; after any other failure the status is
    // left for the caller to report.
    if (status() != NoPackagesFound)
        return false;

    // Set before the second try, so it is true even if that fails. It is never reset to false
    // here, so the caller has to initialize it.
    fallBackReposFetched = true;
    if (!d->enableAllCategories())
        return false;

    qCDebug(lcInstallerInstallLog).noquote() << "Components not found with the current selection."
                                             << "Searching from additional repositories";
    return fetchRemotePackagesTree(components);
}

// The updater gets its list and every other mode the full tree. In package manager mode a pending
// important update then turns a tree that was built successfully into false with the status
// ForceUpdate.
bool PackageManagerCore::fetchPackagesTree(const QList<LumoUpdater::Update *> &remotes,
    const QMap<QString, LumoUpdater::LocalPackage> installed)
{
    bool success = false;
    if (isUpdater()) {
        success = fetchUpdaterPackages(remotes, installed);
    } else {
        success = fetchAllPackages(remotes, installed);
        if (d->statusCanceledOrFailed())
            return false;

        if (success && isPackageManager()) {
            for (const LumoUpdater::Update *update : remotes) {
                const bool essential = isTrue(update, "Essential");
                const bool forced = isTrue(update, "ForcedUpdate");
                if (!essential && !forced)
                    continue;
                const QString name = update->data(QLatin1String("Name")).toString();
                const auto it = installed.constFind(name);
                if (it == installed.cend()) {
                    // A missing essential package is pending; a missing forced one is not.
                    if (essential)
                        success = false;
                    continue;
                }
                // Only an installed package that is older than the record holds things up, whether
                // the record is essential or forced.
                if (!d->packageNeedsUpdate(*it, update))
                    continue;
                const QDate releaseDate = update->data(QLatin1String("ReleaseDate")).toDate();
                // A package installed on the release day counts as up to date here, while
                // fetchUpdaterPackages still lists it as an update.
                if (it->lastUpdateDate >= releaseDate)
                    continue;
                success = false;
                break;
            }
            // The tree exists by now, so its versions are refreshed although the result is false.
            // A cancel or failure in the meantime keeps its own status.
            if (!success && !d->statusCanceledOrFailed()) {
                updateDisplayVersions(QLatin1String("RemoteDisplayVersion"));
                d->setStatus(ForceUpdate,
                    tr("There is an important update available, please run the updater first."));
                return false;
            }
        }
    }

    updateDisplayVersions(QLatin1String("RemoteDisplayVersion"));
    if (success && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    // Also emitted when the fetch was unsuccessful but did not return early above.
    emit componentsRecalculated();
    return success;
}

QList<LumoUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

} // namespace Tessel
