/*
 * Looks up components by name and version, works out which ones to install and to remove, and
 * keeps the dependency tables that this needs. The installer calculator is solved first; the
 * uninstall step reads its result, and both results are then written to the components as install
 * actions. Calculators and models are created at first use, and the installed packages are read
 * when the local package hub is not valid. Lookups share one pair of text rules,
 * parseNameAndVersion() and versionMatches(), so a requirement means the same in each of them.
 */
#include "packagemanagercore_p.h"
#include "packagemanagercore.h"

#include "component.h"
#include "cutupdate.h"
#include "uninstallationrun.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "consoleutils.h"
#include "globals.h"
#include "installercalculator.h"
#include "uninstallercalculator.h"
#include "versioncompare.h"

#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtConcurrent/QtConcurrentFilter>

namespace Tessel {

namespace {

// Whether a name-and-version text, such as a dependency, names the component.
bool requirementMatches(const Component *component, const QString &requirement)
{
    QString name;
    QString version;
    PackageManagerCore::parseNameAndVersion(requirement, &name, &version);
    return PackageManagerCorePrivate::componentMatches(component, name, version);
}

QMutex &globalModelMutex()
{
    // One mutex guards the creation of both models. It is not recursive, so code that runs while a
    // model is being created must not call either model getter on the same thread, or it would
    // deadlock.
    static QMutex mutex;
    return mutex;
}

} // namespace

bool PackageManagerCorePrivate::componentMatches(const Component *component, const QString &name,
    const QString &version)
{
    // An empty name matches nothing, while an empty version accepts whichever version the
    // component has. The component itself must not be null.
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(QLatin1String("Version")), version);
}

// Collects lists according to the mask, from the updater's set or from the normal one. Flags that
// do not belong to the current mode are ignored: an updater adds no descendants, and other modes
// add no updater dependencies.
QList<Component *> PackageManagerCorePrivate::components(PackageManagerCore::ComponentTypes mask,
    const QString &regexp) const
{
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(PackageManagerCore::RootComponents))
        result += updater ? m_updaterComponents : m_rootComponents;
    if (mask.testFlag(PackageManagerCore::ReplacementComponents))
        result += updater ? m_updaterDependencyReplacements : m_rootDependencyReplacements;
    if (updater) {
        if (mask.testFlag(PackageManagerCore::UpdaterDependencyComponents))
            result += m_updaterComponentsDeps;
    } else if (mask.testFlag(PackageManagerCore::DescendantComponents)) {
        for (const Component *component : std::as_const(m_rootComponents))
            result += component->descendantComponents();
    }

    if (regexp.isEmpty())
        return result;

    const QRegularExpression expression(regexp);
    // A broken pattern gives an empty list, not the unfiltered one. A valid pattern may match
    // anywhere in the name, so "core" also finds "my.core.tools" unless it is anchored.
    if (!expression.isValid())
        return QList<Component *>();
    return QtConcurrent::blockingFiltered(result, [&expression](const Component *component) {
        return expression.match(component->name()).hasMatch();
    });
}

Component *PackageManagerCorePrivate::componentByName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;

    // The table is filled by the first lookup and reused while it is not empty, so it has to be
    // cleared whenever the component lists change, or it would hand out old pointers. Where two
    // components share a name, the later one replaces the earlier.
    if (m_componentByNameHash.isEmpty()) {
        const QList<Component *> list = components(PackageManagerCore::AllButReplacements);
        for (Component *component : list)
            m_componentByNameHash.insert(component->name(), component);
    }

    QString fixedName;
    QString fixedVersion;
    PackageManagerCore::parseNameAndVersion(name, &fixedName, &fixedVersion);

    Component *component = m_componentByNameHash.value(fixedName);
    // The table is keyed by the bare name, so a requirement such as "lib:>=2.0" is first cut to
    // "lib" and the version is tested here. A component that is too old gives null.
    if (component && componentMatches(component, fixedName, fixedVersion))
        return component;
    return nullptr;
}

// Outside the updater this also returns installed components that nobody asked to remove, so the
// result describes what should be there after the run, not just what is new.
QList<Component *> PackageManagerCorePrivate::componentsMarkedForInstallation() const
{
    QList<Component *> result;
    const QList<Component *> candidates = components(PackageManagerCore::RootComponents
        | PackageManagerCore::DescendantComponents);
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        if (updater) {
            if (component->updateRequested())
                result.append(component);
        } else if (component->isSelectedForInstallation()
            || (component->isInstalled() && !component->uninstallationRequested())) {
            result.append(component);
        }
    }
    return result;
}

QList<ComponentAlias *> PackageManagerCorePrivate::aliasesMarkedForInstallation() const
{
    QList<ComponentAlias *> result;
    if (isUpdater())
        return result;
    for (ComponentAlias *alias : std::as_const(m_componentAliases)) {
        if (alias->isSelected())
            result.append(alias);
    }
    // By name, so that the install order does not follow the hash order.
    std::sort(result.begin(), result.end(), [](const ComponentAlias *a, const ComponentAlias *b) {
        return a->name() < b->name();
    });
    return result;
}

// The member owns the calculator. Callers must not hold on to the pointer, as clearing the
// calculator or starting a new calculation destroys it.
InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    if (!m_installerCalculator) {
        m_installerCalculator = std::make_unique<InstallerCalculator>(m_core,
            m_autoDependencyComponentHash);
    }
    return m_installerCalculator.get();
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!m_uninstallerCalculator) {
        // The list of local virtual components is taken at this moment, which may read the
        // installed packages. Later changes to them reach the calculator after it has been cleared
        // and created again.
        m_uninstallerCalculator = std::make_unique<UninstallerCalculator>(m_core,
            m_autoDependencyComponentHash, m_localDependencyComponentHash,
            localVirtualComponents());
    }
    return m_uninstallerCalculator.get();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    m_installerCalculator.reset();
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    m_uninstallerCalculator.reset();
}

bool PackageManagerCorePrivate::calculateComponentsToInstall()
{
    emit m_core->aboutCalculateComponentsToInstall();
    // Clearing drops the old result, so solve() starts afresh. The install actions are updated and
    // the finished signal is sent even when solving fails, so listeners always get the pair of
    // signals.
    clearInstallerCalculator();
    const bool result = installerCalculator()->solve();
    updateComponentInstallActions();
    emit m_core->finishedCalculateComponentsToInstall();
    return result;
}

bool PackageManagerCorePrivate::calculateComponentsToUninstall()
{
    emit m_core->aboutCalculateComponentsToUninstall();
    // Has to come before the replacements are recorded below, since they go into the new
    // calculator and would be lost with the old one.
    clearUninstallerCalculator();
    const QList<Component *> toInstall = installerCalculator()->resolvedComponents();
    const QSet<Component *> installing(toInstall.cbegin(), toInstall.cend());
    QList<Component *> toUninstall;

    // A replaced component goes only when the one replacing it comes.
    const ReplacementTable &replacements = componentsToReplace();
    const QList<Component *> replaced = components(PackageManagerCore::ReplacementComponents);
    for (Component *component : replaced) {
        // In an entry, "first" is the component that replaces and "second" the one to be removed.
        // An entry without a replacing component, or whose replacing component is not being
        // installed, leaves the old one in place.
        const auto entry = replacements.constFind(component->name());
        if (entry == replacements.cend() || !entry->first || !installing.contains(entry->first))
            continue;
        uninstallerCalculator()->insertResolution(component, CalculatorBase::Replaced,
            entry->first->name());
        toUninstall.append(entry->second);
    }

    const QList<Component *> candidates = components(PackageManagerCore::AllButReplacements);
    for (Component *component : candidates) {
        // Installing wins over a request to remove: a component in both groups stays off this
        // list.
        if (component->uninstallationRequested() && !installing.contains(component))
            toUninstall.append(component);
    }
    const bool result = uninstallerCalculator()->solve(toUninstall);
    updateComponentInstallActions();
    emit m_core->finishedCalculateComponentsToUninstall();
    return result;
}

// The install step must come first, because the uninstall step depends on its resolved list. A
// plain installer has nothing to remove and skips the second step. The sizes are updated last, and
// a failed step returns before that.
bool PackageManagerCorePrivate::recalculateAllComponents()
{
    clearInstallerCalculator();
    clearUninstallerCalculator();
    if (!calculateComponentsToInstall())
        return false;
    if (!isInstaller() && !calculateComponentsToUninstall())
        return false;
    const QList<Component *> roots = components(PackageManagerCore::RootComponents);
    for (Component *component : roots)
        component->updateUncompressedSize();
    return true;
}

QStringList PackageManagerCorePrivate::localVirtualComponents()
{
    QStringList names;
    const QMap<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    for (const LumoUpdater::LocalPackage &package : installed) {
        // Keeps virtual packages that no automatic dependency accounts for.
        if (package.virtualComponent && package.autoDependencies.isEmpty()
            && !names.contains(package.name)) {
            names.append(package.name);
        }
    }
    return names;
}

void PackageManagerCorePrivate::updateComponentInstallActions()
{
    const QList<Component *> all = components(PackageManagerCore::AllComponents);
    for (Component *component : all) {
        // Each component first gets a neutral action, then the two resolved lists overwrite it.
        // The order decides ties: a component in both lists ends up as Install.
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    const QList<Component *> toUninstall = uninstallerCalculator()->resolvedComponents();
    for (Component *component : toUninstall)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    const QList<Component *> toInstall = installerCalculator()->resolvedComponents();
    for (Component *component : toInstall)
        component->setInstallAction(ComponentModelHelper::Install);
}

// Reads the installed packages if the hub is not valid yet, and otherwise answers from what it
// holds. The pending components and the two notices about a cut-off update or uninstallation are
// handled just when the file is read, not on each call.
QMap<QString, LumoUpdater::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    if (isInstaller())
        return QMap<QString, LumoUpdater::LocalPackage>();
    // A file that does not exist yet is no error: nothing is installed.
    if (!m_localPackageHub.isValid()) {
        // The first read sets the file name; a later attempt keeps it and refreshes the contents
        // instead.
        if (m_localPackageHub.fileName().isEmpty())
            m_localPackageHub.setFileName(componentsXmlPath());
        else
            m_localPackageHub.refresh();
        m_localPackageHub.setAsidePending(storedOperationComponents());
        m_cutUpdateShown = CutUpdate::show(this);
        UninstallationRun::showCut(this);
        if (m_localPackageHub.applicationName().isEmpty())
            m_localPackageHub.setApplicationName(m_data.settings().applicationName());
        if (m_localPackageHub.applicationVersion().isEmpty())
            m_localPackageHub.setApplicationVersion(QLatin1String("1.0.0"));
    }
    // The error is reported through the status, and the hub's packages are still returned. A
    // caller therefore cannot tell a failed read from the map alone.
    if (!m_localPackageHub.isValid()) {
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Failure to read packages from %1.").arg(componentsXmlPath()));
    }
    return m_localPackageHub.localPackages();
}

// Builds the reverse table, from a dependency to those that need it: component "a" with the
// dependencies "b,c" is entered under both "b" and "c". The keys are the entries as written,
// including a version if there is one.
void PackageManagerCorePrivate::createLocalDependencyHash(const QString &component,
    const QString &dependencies)
{
    const QStringList entries = splitCommaList(dependencies);
    for (const QString &entry : entries) {
        QStringList &list = m_localDependencyComponentHash[entry];
        if (!list.contains(component))
            list.append(component);
    }
}

// Moves a component from its old automatic dependencies to the new ones. When "a" changes from
// "b,c" to "c,d", it is taken out under "b" and "c" and then added under "c" and "d".
void PackageManagerCorePrivate::createAutoDependencyHash(const QString &component,
    const QString &oldValue, const QString &newValue)
{
    const QStringList oldEntries = splitCommaList(oldValue);
    for (const QString &entry : oldEntries) {
        auto it = m_autoDependencyComponentHash.find(entry);
        if (it == m_autoDependencyComponentHash.end())
            continue;
        it->removeAll(component);
        // Lists that become empty are removed, so a key cleared here does not linger without a
        // component. The iterator is not used after the erase; the next round looks up its own.
        if (it->isEmpty())
            m_autoDependencyComponentHash.erase(it);
    }
    const QStringList newEntries = splitCommaList(newValue);
    for (const QString &entry : newEntries) {
        QStringList &list = m_autoDependencyComponentHash[entry];
        if (!list.contains(component))
            list.append(component);
    }
}

QStringList PackageManagerCorePrivate::localDependenciesToComponent(
    const Component *component)
{
    QStringList result;
    if (!component)
        return result;
    const QMap<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    for (const LumoUpdater::LocalPackage &package : installed) {
        for (const QString &dependency : package.dependencies) {
            // The inner loop does not stop at a match, so a package that names the component in
            // two of its dependencies is listed twice.
            if (requirementMatches(component, dependency))
                result.append(package.name);
        }
    }
    return result;
}

bool PackageManagerCorePrivate::isDependencyForRequestedComponent(
    const Component *component) const
{
    if (!component)
        return false;
    const bool updater = isUpdater();
    const bool packageManager = isPackageManager();
    if (!updater && !packageManager)
        return false;

    const QList<Component *> candidates = components(PackageManagerCore::AllComponents);
    for (const Component *candidate : candidates) {
        if (!candidate || !candidate->isSelected())
            continue;
        // The updater looks at selected components that are installed, the package manager at
        // selected ones that are not yet installed. In other modes the method has already returned
        // false.
        if (!((updater && candidate->isInstalled()) || (packageManager && !candidate->isInstalled())))
            continue;
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            if (requirementMatches(component, dependency))
                return true;
        }
    }
    return false;
}

QList<Component *> PackageManagerCorePrivate::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;

    const QList<Component *> availableComponents = components(PackageManagerCore::AllComponents);
    for (Component *candidate : availableComponents) {
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            // As in localDependenciesToComponent(), a candidate appears once for each of its
            // dependencies that matches. Here the candidates are the known components, not the
            // installed packages.
            if (requirementMatches(component, dependency))
                result.append(candidate);
        }
    }
    return result;
}

void PackageManagerCorePrivate::connectComponentModel(ComponentModel *model,
    void (PackageManagerCore::*resetStarted)(),
    void (PackageManagerCore::*resetFinished)(const QList<Component *> &)) const
{
    // The direct connection empties the model before the code that sends the signal goes on, so it
    // shows no components while they are being replaced. The second signal then brings the new
    // list. The lambda is tied to m_core and holds a bare pointer, so the model must live as long
    // as these signals can be sent.
    connect(m_core, resetStarted, m_core, [model] { model->reset(); }, Qt::DirectConnection);
    connect(m_core, resetFinished, model, &ComponentModel::reset);
}

ComponentModel *PackageManagerCorePrivate::defaultComponentModel() const
{
    QMutexLocker locker(&globalModelMutex());
    // Checked under the lock, so two threads asking at once get the same model and the signals are
    // connected one time. The lock covers creation, not the later use of the model.
    if (!m_defaultModel) {
        m_defaultModel = m_core->componentModel(m_core, QLatin1String("AllComponentsModel"));
        connectComponentModel(m_defaultModel, &PackageManagerCore::startAllComponentsReset,
            &PackageManagerCore::finishAllComponentsReset);
    }
    return m_defaultModel;
}

ComponentModel *PackageManagerCorePrivate::updaterComponentModel() const
{
    QMutexLocker locker(&globalModelMutex());
    if (!m_updaterModel) {
        m_updaterModel = m_core->componentModel(m_core, QLatin1String("UpdaterComponentsModel"));
        connectComponentModel(m_updaterModel, &PackageManagerCore::startUpdaterComponentsReset,
            &PackageManagerCore::finishUpdaterComponentsReset);
    }
    return m_updaterModel;
}

// -- Name-and-version texts, shared by every lookup

Component *PackageManagerCore::componentByName(const QString &name,
    const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;

    QString fixedName;
    QString fixedVersion;
    parseNameAndVersion(name, &fixedName, &fixedVersion);
    // Goes through the given list in order and returns the first match. Unlike the lookup by
    // table, it can pass over one version of a name and find another further on.
    for (Component *component : components) {
        if (PackageManagerCorePrivate::componentMatches(component, fixedName, fixedVersion))
            return component;
    }
    return nullptr;
}

// Splits a requirement into name and version; either pointer may be null when that part is not
// wanted. "my-comp->=1.2" gives "my-comp" and ">=1.2", while "my-comp" alone gives an empty
// version.
void PackageManagerCore::parseNameAndVersion(const QString &requirement, QString *name,
    QString *version)
{
    if (requirement.isEmpty()) {
        if (name)
            name->clear();
        if (version)
            version->clear();
        return;
    }

    // A "-" separates only a version requirement, so that "my-comp" is a name.
    static const QRegularExpression dashRequirement(QLatin1String("-(?=[<=>]*[0-9])"));
    // A colon takes precedence over a dash, which is how a name with a dash before a digit can be
    // written: "lib-2d" splits into "lib" and "2d", but "lib-2d:1.0" gives "lib-2d" and "1.0".
    qsizetype pos = requirement.indexOf(QLatin1Char(':'));
    if (pos == -1 && requirement.contains(QLatin1Char('-')))
        pos = requirement.indexOf(dashRequirement);
    if (pos == -1) {
        if (name)
            *name = requirement;
        if (version)
            version->clear();
        return;
    }
    if (name)
        *name = requirement.left(pos);
    if (version)
        *version = requirement.mid(pos + 1);
}

bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression compExp(QLatin1String("^([<=>]+)(.*)$"));
    // Takes leading comparison signs off the version: ">=1.2" becomes ">=" and "1.2". Without any
    // signs, "1.2" is treated as "=1.2".
    const QRegularExpressionMatch match = compExp.match(requirement);
    const QString comparator = match.hasMatch() ? match.captured(1) : QLatin1String("=");
    const QString ver = match.hasMatch() ? match.captured(2) : requirement;

    const bool allowEqual = comparator.contains(QLatin1Char('='));
    const bool allowLess = comparator.contains(QLatin1Char('<'));
    const bool allowMore = comparator.contains(QLatin1Char('>'));

    // Equality compares the text as it stands; the result of compareVersion() decides just the
    // less and greater cases. With ">=1.2", the version "1.2" is accepted here and a higher one
    // further down.
    if (allowEqual && version == ver)
        return true;
    const int result = LumoUpdater::compareVersion(version, ver);
    if (allowLess && result < 0)
        return true;
    if (allowMore && result > 0)
        return true;
    return false;
}

QStringList PackageManagerCore::parseNames(const QStringList &requirements)
{
    QStringList names;
    names.reserve(requirements.size());
    for (const QString &requirement : requirements) {
        QString name;
        // Each requirement gives exactly one entry, so positions match those of the input.
        // Duplicates are kept, and an empty requirement gives an empty name.
        parseNameAndVersion(requirement, &name, nullptr);
        names.append(name);
    }
    return names;
}

} // namespace Tessel
