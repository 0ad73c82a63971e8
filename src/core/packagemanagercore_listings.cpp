// Read-only console listings: available packages and aliases, installed packages and
// available updates. The console listings print them; this file chooses what to show.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "consolelistings.h"
#include "globals.h"
#include "update.h"

#include <QtCore/QRegularExpression>

namespace Tessel {

namespace {

// Callers use hasMatch(), so the expression may match anywhere in the text and in either case:
// "core" finds "org.Core.tools". An empty expression matches every name, which is how an
// unfiltered listing works.
QRegularExpression namePattern(const QString &regexp)
{
    // An expression that does not compile matches nothing.
    return QRegularExpression(regexp, QRegularExpression::CaseInsensitiveOption);
}

// Each filter pairs the name of a component value with an expression, and they all have to match.
// The first that does not ends the check, and an empty hash lets every component through.
bool passesFilters(const Component *component, const QHash<QString, QString> &filters)
{
    for (auto it = filters.constBegin(); it != filters.constEnd(); ++it) {
        const QString value = component->value(it.key());
        // A missing or empty value fails here before matching, so even the filter ".*", which
        // would match an empty text, rejects a component without that value.
        if (value.isEmpty() || !namePattern(it.value()).match(value).hasMatch())
            return false;
    }
    return true;
}

void setLoaded(bool *loaded, bool value)
{
    if (loaded)
        *loaded = value;
}

} // namespace

// A false result has two meanings, which loaded tells apart: it stays true when nothing matched
// and becomes false when the package data could not be loaded.
bool PackageManagerCore::listAvailablePackages(const QString &regexp,
    const QHash<QString, QString> &filters, bool *loaded)
{
    setLoaded(loaded, true);
    setPackageViewer();
    d->enableAllCategories();
    qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;

    ComponentModel *model = defaultComponentModel();
    QList<LumoUpdater::Update *> packages;
    // Once updates are marked as fetched, the packages already held are listed and nothing is
    // downloaded.
    if (d->m_updates) {
        packages = d->remotePackages();
    } else {
        // Nothing is listed from metadata that failed to arrive: that is a failure,
        // not an empty result. Compressed repositories are read as install reads them.
        bool ok = d->fetchMetaInformationFromRepositories(Tessel::RepositoryMetadata)
            && d->fetchMetaInformationFromRepositories(Tessel::CompressedRepositories)
            && d->addUpdateResourcesFromRepositories(false);
        if (ok) {
            packages = d->remotePackages();
            // The status is tested before the component tree is built, because the package list
            // alone does not show a failure. The local package map is empty here; installed
            // packages are looked up only for the printout.
            ok = d->m_status != Failure
                && fetchAllPackages(packages, QMap<QString, LumoUpdater::LocalPackage>());
        }
        if (!ok) {
            qCWarning(lcInstallerInstallLog) << "There was a problem with loading the package data.";
            setLoaded(loaded, false);
            return false;
        }
    }

    const QRegularExpression pattern = namePattern(regexp);
    QList<LumoUpdater::Update *> matching;
    for (LumoUpdater::Update *package : std::as_const(packages)) {
        const QString name = package->data(QStringLiteral("Name")).toString();
        const Component *component = componentByName(name);
        // A package without a component, or whose component has no row in the default model, is
        // left out whatever the expression says.
        if (!component || !model->indexFromComponentName(component->treeName()).isValid())
            continue;
        if (pattern.match(name).hasMatch() && passesFilters(component, filters))
            matching.append(package);
    }

    if (matching.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No matching packages found.";
        return false;
    }
    printPackageInformation(matching, localInstalledPackages());
    return true;
}

// Uses loaded as listAvailablePackages does: false only if the aliases could not be built.
bool PackageManagerCore::listAvailableAliases(const QString &regexp, bool *loaded)
{
    setLoaded(loaded, true);
    setPackageViewer();
    d->enableAllCategories();
    qCDebug(lcInstallerInstallLog) << "Searching aliases with regular expression:" << regexp;

    if (!d->buildComponentAliases()) {
        setLoaded(loaded, false);
        return false;
    }

    const QRegularExpression pattern = namePattern(regexp);
    QList<ComponentAlias *> matching;
    for (ComponentAlias *alias : std::as_const(d->m_componentAliases)) {
        if (!pattern.match(alias->name()).hasMatch())
            continue;
        // A virtual alias is listed only while virtual components are visible.
        if (!alias->isVirtual() || virtualComponentsVisible())
            matching.append(alias);
    }

    if (matching.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No matching package aliases found.";
        return false;
    }
    printAliasInformation(matching);
    return true;
}

// Unlike the listings above, an empty match still goes to the printer and returns true; only an
// invalid package hub gives false.
bool PackageManagerCore::listInstalledPackages(const QString &regexp)
{
    setPackageViewer();
    const QMap<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    if (!d->m_localPackageHub.isValid()) {
        qCWarning(lcInstallerInstallLog).noquote() << d->m_error;
        return false;
    }
    if (!regexp.isEmpty())
        qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;

    const QRegularExpression pattern = namePattern(regexp);
    QList<LumoUpdater::LocalPackage> matching;
    for (const LumoUpdater::LocalPackage &package : installed) {
        if (pattern.match(package.name).hasMatch())
            matching.append(package);
    }
    printLocalPackageInformation(matching);
    return true;
}

// Returns the status, not a count. Finding no updates logs a warning but does not itself change
// the returned value.
int PackageManagerCore::searchAvailableUpdates()
{
    setUpdater();
    d->enableAllCategories();
    // The status text of a failed fetch was logged when it was set.
    if (!fetchRemotePackagesTree())
        return d->m_status;

    const QList<Component *> updates = components(RootComponents, QString());
    if (updates.isEmpty())
        qCWarning(lcInstallerInstallLog) << "There are currently no updates available.";
    else
        printUpdateInformation(updates);
    return d->m_status;
}

bool PackageManagerCore::resetLocalCache(bool init)
{
    return d->m_metadataJob.resetCache(init);
}

// The caller may pass null for error, and the text is written only on failure.
bool PackageManagerCore::clearLocalCache(QString *error)
{
    if (d->m_metadataJob.clearCache())
        return true;
    if (error)
        *error = d->m_metadataJob.errorString();
    return false;
}

bool PackageManagerCore::isValidCache() const
{
    return d->m_metadataJob.isValidCache();
}

QString PackageManagerCore::offlineBinaryName() const
{
    return d->offlineBinaryName();
}

} // namespace Tessel
