/*
 * Turns repository texts given by callers into Repository objects and hands them to the settings,
 * which hold the lists this code reads back. User, temporary and archive repositories take the
 * same parsing step but end in different settings calls. Categories are found by display name and
 * changed by writing a whole new set back to the settings. A change of the network settings
 * cancels the running metadata job, clears the fetch flags and stores the configuration before
 * listeners are told, so the order inside that method matters.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "errors.h"
#include "filedownloaderfactory.h"
#include "globals.h"
#include "remoteclient.h"
#include "repository.h"
#include "repositorycategory.h"
#include "settings.h"

namespace Tessel {

namespace {

QSet<Repository> repositoriesFromUserInput(const QStringList &texts, bool compressed)
{
    // Being a set, the result holds one entry for texts that parse to equal repositories, and it
    // keeps no order.
    QSet<Repository> set;
    for (const QString &text : texts)
        set.insert(Repository::fromUserInput(text, compressed,
            LumoUpdater::FileDownloaderFactory::supportedSchemes()));
    return set;
}

} // namespace

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    settings().addUserRepositories(repositoriesFromUserInput(repositories, false));
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace,
    bool compressed)
{
    settings().setTemporaryRepositories(repositoriesFromUserInput(repositories, compressed),
        replace);
}

bool PackageManagerCore::addVorbRepositories(const QStringList &vorbPaths)
{
    // False is returned only for an empty path list. Whether a path leads to a usable repository
    // is not tested here.
    QSet<Repository> set;
    for (const QString &path : vorbPaths) {
        Repository repository = Repository::fromUserInput(path, true,
            LumoUpdater::FileDownloaderFactory::supportedSchemes());
        repository.setEnabled(true);
        set.insert(repository);
    }
    if (set.isEmpty())
        return false;
    settings().addTemporaryRepositories(set, false);
    return true;
}

bool PackageManagerCore::validRepositoriesAvailable() const
{
    const QSet<Repository> repositories = settings().repositories();
    for (const Repository &repository : repositories) {
        // Both conditions must hold for the same repository: a disabled valid one next to an
        // enabled invalid one still gives false.
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

void PackageManagerCore::setAllowCompressedRepositoryInstall(bool allow)
{
    d->m_allowCompressedRepositoryInstall = allow;
}

bool PackageManagerCore::allowCompressedRepositoryInstall() const
{
    return d->m_allowCompressedRepositoryInstall;
}

bool PackageManagerCore::showRepositoryCategories() const
{
    // Showing the categories leaves the check of unstable components as the
    // user set it.
    return !settings().repositoryCategories().isEmpty() && !isOfflineOnly() && !isUpdater();
}

QMap<QString, QVariant> PackageManagerCore::organizedRepositoryCategories() const
{
    QMap<QString, QVariant> map;
    const QSet<RepositoryCategory> categories = settings().repositoryCategories();
    for (const RepositoryCategory &category : categories)
        map.insert(category.displayname(), QVariant::fromValue(category));
    return map;
}

void PackageManagerCore::enableRepositoryCategory(const QString &displayName, bool enable)
{
    const QMap<QString, RepositoryCategory> categories
        = settings().organizedRepositoryCategories();
    const auto it = categories.constFind(displayName);
    // A display name that no category has is ignored without a message.
    if (it != categories.cend())
        d->enableRepositoryCategory(it.value(), enable);
}

void PackageManagerCorePrivate::enableRepositoryCategory(const RepositoryCategory &category,
    bool enable)
{
    Settings &settings = m_data.settings();
    QSet<RepositoryCategory> categories = settings.repositoryCategories();
    if (!categories.contains(category))
        return;
    RepositoryCategory changed = category;
    changed.setEnabled(enable);
    // QSet::insert leaves an equal element as it is, so the old category has to go first.
    // Otherwise the changed copy could be dropped and the switch would have no effect.
    categories.remove(category);
    categories.insert(changed);
    settings.setRepositoryCategories(categories);
}

void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();

    // The job is cancelled before the flags are cleared, so no fetch is still running on the old
    // settings when the state is reset.
    d->m_updates = false;
    d->m_aliases = false;
    d->m_repoFetched = false;
    d->m_updateSourcesAdded = false;

    if (!isInstaller()) {
        // A change that cannot be stored still applies to this run.
        bool gainedAdminRights = false;
        // Rights are raised only when the target directory cannot be written. An Error from
        // raising or from writing is logged, and rights gained before it are still dropped after
        // the catch block.
        try {
            if (!directoryWritable(d->targetDir()))
                gainedAdminRights = gainAdminRights();
            d->writeMaintenanceConfigFiles();
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << error.message();
        }
        if (gainedAdminRights)
            dropAdminRights();
    }

    // Downloaders from now on start from a fresh copy of the engine's factory.
    setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

} // namespace Tessel
