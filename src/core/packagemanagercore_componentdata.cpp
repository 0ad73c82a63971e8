/*
 * Prepares components while a tree is being built, from raw package data to the version strings on
 * display. updateComponentData() settles one component's identifier, repository and installed
 * state and collects its Replaces list in the shared Data. storeReplacedComponents() resolves
 * those lists against the component hash, createAutoTreeNames() moves children along with renamed
 * ancestors, and updateDisplayVersions() works out inherited versions. Components kept in spite of
 * a name conflict or checksum mismatch are noted in d->m_pendingUnstableComponents with an error
 * type and text.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "consoleutils.h"
#include "globals.h"
#include "settings.h"
#include "update.h"

#include <QtCore/QDebug>

// What a tree build does with each new component before it is registered, the
// replacement tables, the automatic tree names and the display versions.

namespace Tessel {

namespace {

const QString scTreeNameConflict = QStringLiteral("Tree name conflicts with an existing indentifier");

// Empty sections are not counted: "a.b.c" gives 3 and "a..b" gives 2.
int dottedSectionCount(const QString &name)
{
    return name.split(QLatin1Char('.'), Qt::SkipEmptyParts).size();
}

} // namespace

// Returns false when the component must not be registered: its identifier is taken and there is no
// fallback, or something in here threw. Values set before an exception stay on the component.
bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    try {
        const QString name = data.package->data(QLatin1String("Name")).toString();
        const auto treeName = data.package->data(QLatin1String("TreeName"))
                                  .value<QPair<QString, bool>>();
        // The identifier is the key the component will have in the tree: with Name "org.a" and
        // TreeName "tools.a" it is "tools.a", and without a TreeName it is "org.a".
        const QString identifier = treeName.first.isEmpty() ? name : treeName.first;

        if (data.components->contains(identifier)) {
            qCritical() << "Cannot register component" << name << "with name" << identifier
                        << "! Component with identifier" << identifier << "already exists.";
            // Falling back needs a TreeName to give up, permission for unstable components and a
            // free original name. Without a TreeName the identifier is the name itself, so there
            // is nothing to fall back to.
            if (treeName.first.isEmpty() || !settings().allowUnstableComponents()
                || data.components->contains(name)) {
                return false;
            }
            qCDebug(lcInstallerInstallLog) << "Registering component with the original indetifier:"
                                           << name;
            // The conflicting TreeName has to go, or the component would still carry the name that
            // another one holds.
            component->removeValue(QLatin1String("TreeName"));
            d->m_pendingUnstableComponents.insert(component->name(),
                std::make_pair(Component::InvalidTreeName, scTreeNameConflict));
        }

        if (settings().allowUnstableComponents()) {
            // A checksum mismatch does not reject the component here; it is only noted as pending
            // unstable, and the rest of its data is still filled in.
            const QStringList mismatches = d->m_metadataJob.checksumMismatchPackages();
            if (mismatches.contains(component->name())) {
                d->m_pendingUnstableComponents.insert(component->name(),
                    std::make_pair(Component::ShaMismatch,
                        QLatin1String("SHA mismatch detected for component ") + component->name()));
            }
        }

        // This is the starting state. It must come before the installed checks below, which
        // override it.
        component->setUninstalled();
        const Repository repository = d->m_metadataJob.repositoryForCacheDirectory(
            component->localTempPath());
        if (repository.isValid()) {
            component->setRepositoryUrl(repository.url());
            // The archive downloads authenticate with these.
            component->setValue(QLatin1String("username"), repository.username());
            component->setValue(QLatin1String("password"), repository.password());
        }
        if (component->isFromOnlineRepository()) {
            component->addDownloadableArchives(
                data.package->data(QLatin1String("DownloadableArchives")).toString());
        }

        const QStringList replaces
            = splitCommaList(data.package->data(QLatin1String("Replaces")).toString());
        // Only collected at this point: a replaced component may be built after its replacer, so
        // the names cannot be resolved yet.
        if (!replaces.isEmpty())
            data.replacements.insert(component, replaces);

        // An installer stops here with the component uninstalled, and data.installedPackages is
        // not read.
        if (isInstaller())
            return true;

        // Installed packages are looked up by Name and not by identifier, so a TreeName does not
        // hide an existing installation.
        if (data.installedPackages->contains(name)) {
            const LumoUpdater::LocalPackage &package = data.installedPackages->value(name);
            component->setInstalled();
            component->setValue(QLatin1String("InstalledVersion"), package.version);
            component->setValue(QLatin1String("LocalDependencies"),
                package.dependencies.join(QLatin1Char(',')));
            return true;
        }

        if (isUpdater()) {
            // In an updater, an installed package that this one replaces counts as its installed
            // state. The first match in Replaces order wins: with "x,y" and only y installed at
            // 1.2, InstalledVersion becomes 1.2.
            for (const QString &replaced : replaces) {
                const auto it = data.installedPackages->constFind(replaced);
                if (it == data.installedPackages->cend())
                    continue;
                component->setInstalled();
                component->setValue(QLatin1String("InstalledVersion"), it->version);
                break;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Turns the collected Replaces names into pairs of replacing and replaced component.
// treeNameComponents may be null; otherwise it maps original names to the tree names used as keys
// in components.
void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components,
    const Data &data, QMap<QString, QString> *treeNameComponents)
{
    const bool updater = isUpdater();
    for (auto it = data.replacements.cbegin(); it != data.replacements.cend(); ++it) {
        Component *replacing = it.key();
        for (const QString &replacedName : it.value()) {
            QString key = replacedName;
            // The hash is keyed by identifier, so a renamed component is found only under its tree
            // name. take() also drops the entry from the caller's map.
            if (treeNameComponents && treeNameComponents->contains(replacedName))
                key = treeNameComponents->take(replacedName);

            Component *replaced = components.value(key);
            if (!replaced) {
                if (updater) {
                    qCWarning(lcDeveloperBuild) << replacedName
                                                << "- Does not exist in the repositories anymore.";
                }
                continue;
            }
            // An installer always removes the replaced component from the tree. A package manager
            // does so only when the replacer is installed and the replaced one is not, and an
            // updater keeps both.
            if (!updater && (isInstaller() || (replacing->isInstalled() && !replaced->isInstalled()))) {
                components.remove(key);
                // The object is set aside and not deleted, because the two tables below still hold
                // its pointer.
                d->m_deletedReplacedComponents.append(replaced);
            }
            d->replacementDependencyComponents().append(replaced);
            // The key is the name as written in Replaces, even when the component was found under
            // a tree name.
            d->componentsToReplace().insert(replacedName, std::make_pair(replacing, replaced));
        }
    }
}

// Gives an installed component the remote one's script data, release date and version.
// InstalledVersion is not touched, so the two versions can still be compared; a null remote
// changes nothing.
void PackageManagerCore::updateLocalComponent(Component *installed, const Component *remote)
{
    if (!remote)
        return;
    installed->setLocalTempPath(remote->localTempPath());
    installed->setScriptTable(remote->scriptTable());
    installed->setValue(QLatin1String("ReleaseDate"), remote->value(QLatin1String("ReleaseDate")));
    installed->setValue(QLatin1String("Version"), remote->value(QLatin1String("Version")));
}

// Gives components that have no tree name of their own a new one when an ancestor was moved and
// takes its children along. Keys of components change, the objects stay the same.
void PackageManagerCore::createAutoTreeNames(QHash<QString, Component *> &components,
    const QMap<QString, QString> &treeNameComponents)
{
    if (treeNameComponents.isEmpty())
        return;

    const bool allowUnstable = settings().allowUnstableComponents();
    // Renamed entries wait here until the loop ends: inserting into the hash during the walk could
    // rehash it under the iterator, or bring a moved component round again.
    QHash<QString, Component *> renamed;
    for (auto it = components.begin(); it != components.end();) {
        Component *component = it.value();
        const QString name = component->name();
        // A tree name that differs from the name was set explicitly and wins over an automatic
        // one.
        if (component->treeName() != name) {
            ++it;
            continue;
        }

        QString ancestorName;
        QString ancestorTreeName;
        int ancestorDepth = -1;
        for (auto ancestor = treeNameComponents.cbegin(); ancestor != treeNameComponents.cend();
             ++ancestor) {
            // The added dot keeps the match on whole sections: "a.b" is an ancestor of "a.b.c" but
            // not of "a.bc".
            if (!name.startsWith(ancestor.key() + QLatin1Char('.')))
                continue;
            const Component *moved = components.value(ancestor.value());
            if (!moved || !moved->treeNameMoveChildren())
                continue;
            const int depth = dottedSectionCount(ancestor.key());
            // The deepest moved ancestor decides. With "a" moved to "x" and "a.b" moved to "y",
            // "a.b.c" becomes "y.c" and not "x.b.c".
            if (depth >= ancestorDepth) {
                ancestorDepth = depth;
                ancestorName = ancestor.key();
                ancestorTreeName = ancestor.value();
            }
        }
        if (ancestorDepth < 0) {
            ++it;
            continue;
        }

        // The name starts with the ancestor, so indexOf() yields 0 and only the prefix is
        // exchanged: with "a.b" moved to "y", "a.b.a.b" becomes "y.a.b".
        const QString newName = QString(name).replace(name.indexOf(ancestorName),
            ancestorName.size(), ancestorTreeName);
        // Two components moved to one name in this pass conflict as well.
        const bool conflict = components.contains(newName) || renamed.contains(newName)
            || treeNameComponents.contains(newName);
        if (conflict) {
            qCritical() << "Cannot register component" << name << "with automatic tree name"
                        << newName << "! Component with identifier" << newName
                        << "already exists.";
            if (allowUnstable) {
                qCDebug(lcInstallerInstallLog) << "Falling back to using the original indetifier:"
                                               << name;
                d->m_pendingUnstableComponents.insert(name,
                    std::make_pair(Component::InvalidTreeName, scTreeNameConflict));
                ++it;
            } else {
                // The hash entry is erased before the component is dropped, so components keeps no
                // pointer to it; erase() also supplies the next iterator.
                it = components.erase(it);
                d->dropComponentFromTree(component);
            }
            continue;
        }
        component->setValue(QLatin1String("AutoTreeName"), newName);
        it = components.erase(it);
        renamed.insert(newName, component);
    }
    components.insert(renamed);
}

// Follows inheritVersionFrom to the component that inherits from nobody and returns its versionKey
// value. The result is empty when a name on the way is unknown or the chain loops.
QString PackageManagerCore::findDisplayVersion(const QString &componentName,
    const QHash<QString, Component *> &components, const QString &versionKey,
    QHash<QString, bool> &visited)
{
    // Iterative: an inheritance chain as long as the component list costs no stack.
    QString name = componentName;
    while (const Component *component = components.value(name)) {
        const QString inherited = component->value(QLatin1String("inheritVersionFrom"));
        visited.insert(name, true);
        if (inherited.isEmpty())
            return component->value(versionKey);
        // With A inheriting from B and B from A, the second step finds A already visited and
        // stops. A component that inherits from itself is caught in the first step.
        if (visited.contains(inherited))
            return QString();
        name = inherited;
    }
    return QString();
}

void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    QHash<QString, Component *> byName;
    const QList<Component *> all = components(AllComponents);
    for (Component *component : all)
        byName.insert(component->name(), component);

    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        Component *component = it.value();
        if (component->isInstalled()) {
            QHash<QString, bool> visited;
            component->setValue(QLatin1String("DisplayVersion"),
                findDisplayVersion(it.key(), byName, QLatin1String("InstalledVersion"), visited));
        }
        // A fresh hash is needed: with names left over from the first lookup, any inheriting
        // component would look like a loop and come out empty.
        QHash<QString, bool> visited;
        const QString version = findDisplayVersion(it.key(), byName, QLatin1String("Version"),
            visited);
        // An unknown or looping source is shown as "Invalid" here, whereas DisplayVersion above is
        // left empty in that case.
        component->setValue(displayKey, version.isEmpty() ? tr("Invalid") : version);
    }
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

// A name with a hyphen but no colon gets a closing colon: "a-b" becomes "a-b:", while "a-b:1.0"
// and "ab" are returned unchanged.
QString PackageManagerCore::checkableName(const QString &name)
{
    if (!name.contains(QLatin1Char(':')) && name.contains(QLatin1Char('-')))
        return name + QLatin1Char(':');
    return name;
}

} // namespace Tessel
