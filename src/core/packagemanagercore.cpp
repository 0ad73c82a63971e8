#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization.h"
#include "binarycontent.h"
#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "componentsortfilterproxymodel.h"
#include "installercalculator.h"
#include "uninstallercalculator.h"
#include "consoleutils.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "scriptengine.h"
#include "versioncompare.h"

#include <QtCore/QMetaType>
#include <QtCore/QMutex>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtConcurrent/QtConcurrentFilter>

namespace Tessel {

namespace {

enum MarkerSupplement { NoSupplement = 0, OfflineGeneratorSupplement = 1, PackageViewerSupplement = 2 };

QFont *sVirtualComponentsFont = nullptr;
bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
bool sNoDefaultInstallation = false;

QMutex &globalVirtualComponentsFontMutex()
{
    static QMutex mutex;
    return mutex;
}

bool componentMatches(const Component *component, const QString &name, const QString &version)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(QLatin1String("Version")), version);
}

// Whether a name-and-version text, such as a dependency, names the component.
bool requirementMatches(const Component *component, const QString &requirement)
{
    QString name;
    QString version;
    PackageManagerCore::parseNameAndVersion(requirement, &name, &version);
    return componentMatches(component, name, version);
}

} // namespace

// -- PackageManagerCorePrivate

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core)
    : m_status(PackageManagerCore::Unfinished)
    , m_core(core)
    , m_magicBinaryMarker(0)
    , m_commandLineInstance(false)
{
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    qDeleteAll(m_componentAliases);
}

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

QStringList PackageManagerCorePrivate::localVirtualComponents()
{
    QStringList names;
    const QMap<QString, LumoUpdater::LocalPackage> installed = localInstalledPackages();
    for (const LumoUpdater::LocalPackage &package : installed) {
        if (package.virtualComponent && package.autoDependencies.isEmpty()
            && !names.contains(package.name)) {
            names.append(package.name);
        }
    }
    return names;
}

void PackageManagerCorePrivate::updateComponentInstallActions()
{
    const QList<Component *> all = m_core->components(PackageManagerCore::AllComponents);
    for (Component *component : all) {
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

PackageManagerCorePrivate *PackageManagerCorePrivate::get(PackageManagerCore *core)
{
    return core->d.get();
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog) << m_error;
    if (m_status != status) {
        m_status = status;
        emit m_core->statusChanged(PackageManagerCore::Status(m_status));
    }
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return m_status == PackageManagerCore::Canceled || m_status == PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerMarker;
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return m_data.replaceVariables(str);
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &str) const
{
    return m_data.replaceVariables(str);
}

ScriptEngine *PackageManagerCorePrivate::componentScriptEngine() const
{
    if (!m_componentScriptEngine)
        m_componentScriptEngine = new ScriptEngine(m_core);
    return m_componentScriptEngine;
}

ScriptEngine *PackageManagerCorePrivate::controlScriptEngine() const
{
    if (!m_controlScriptEngine)
        m_controlScriptEngine = new ScriptEngine(m_core);
    return m_controlScriptEngine;
}

bool PackageManagerCorePrivate::isPackageViewer() const
{
    return m_magicMarkerSupplement == PackageViewerSupplement;
}

QMap<QString, LumoUpdater::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    if (isInstaller())
        return QMap<QString, LumoUpdater::LocalPackage>();
    return m_localPackageHub.localPackages();
}

void PackageManagerCorePrivate::createLocalDependencyHash(const QString &component,
    const QString &dependencies)
{
    const QStringList entries = dependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        QStringList &list = m_localDependencyComponentHash[entry];
        if (!list.contains(component))
            list.append(component);
    }
}

void PackageManagerCorePrivate::createAutoDependencyHash(const QString &component,
    const QString &oldValue, const QString &newValue)
{
    const QStringList oldEntries = oldValue.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &entry : oldEntries) {
        auto it = m_autoDependencyComponentHash.find(entry);
        if (it == m_autoDependencyComponentHash.end())
            continue;
        it->removeAll(component);
        if (it->isEmpty())
            m_autoDependencyComponentHash.erase(it);
    }
    const QStringList newEntries = newValue.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &entry : newEntries) {
        QStringList &list = m_autoDependencyComponentHash[entry];
        if (!list.contains(component))
            list.append(component);
    }
}

// -- PackageManagerCore

PackageManagerCore::PackageManagerCore()
    : d(std::make_unique<PackageManagerCorePrivate>(this))
{
    qRegisterMetaType<PackageManagerCore::Status>("Tessel::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Tessel::PackageManagerCore::WizardPage");
}

PackageManagerCore::~PackageManagerCore()
{
    // Components reach the engine while they go, so they go first.
    const QList<Component *> components = d->m_rootComponents + d->m_rootDependencyReplacements
        + d->m_updaterComponents + d->m_updaterComponentsDeps + d->m_updaterDependencyReplacements;
    d->m_rootComponents.clear();
    d->m_rootDependencyReplacements.clear();
    d->m_updaterComponents.clear();
    d->m_updaterComponentsDeps.clear();
    d->m_updaterDependencyReplacements.clear();
    d->m_componentByNameHash.clear();
    qDeleteAll(components);

    QMutexLocker locker(&globalVirtualComponentsFontMutex());
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->m_status);
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

void PackageManagerCore::setInstaller()
{
    d->m_magicBinaryMarker = InstallerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
    d->m_componentByNameHash.clear();
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
    d->m_componentByNameHash.clear();
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

bool PackageManagerCore::isCommandLineInstance() const
{
    return d->m_commandLineInstance;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->m_commandLineInstance = commandLineInstance;
}

bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    QSettings confInternal(QStringLiteral(":/metadata/config/config-internal.ini"),
        QSettings::IniFormat);
    return confInternal.value(QStringLiteral("offlineOnly"), false).toBool();
}

bool PackageManagerCore::hasAdminRights() const
{
    return AdminAuthorization::hasAdminRights();
}

bool PackageManagerCore::isPackageViewer() const
{
    return d->isPackageViewer();
}

void PackageManagerCore::setPackageViewer()
{
    d->m_magicMarkerSupplement = PackageViewerSupplement;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->m_foundEssentialUpdate;
}

void PackageManagerCore::setFoundEssentialUpdate(bool found)
{
    d->m_foundEssentialUpdate = found;
}

QMap<QString, LumoUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker locker(&globalVirtualComponentsFontMutex());
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(&globalVirtualComponentsFontMutex());
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = new QFont(font);
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::noDefaultInstallation()
{
    return sNoDefaultInstallation;
}

void PackageManagerCore::setNoDefaultInstallation(bool value)
{
    sNoDefaultInstallation = value;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_componentByNameHash.clear();
    d->m_rootComponents.append(component);
    emit componentAdded(component);
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    component->setUpdateAvailable(true);
    d->m_componentByNameHash.clear();
    d->m_updaterComponents.append(component);
    emit componentAdded(component);
}

QList<Component *> PackageManagerCore::components(ComponentTypes mask, const QString &regexp) const
{
    const bool updater = isUpdater();
    QList<Component *> result;
    if (mask.testFlag(RootComponents))
        result += updater ? d->m_updaterComponents : d->m_rootComponents;
    if (mask.testFlag(ReplacementComponents))
        result += updater ? d->m_updaterDependencyReplacements : d->m_rootDependencyReplacements;
    if (updater) {
        if (mask.testFlag(UpdaterDependencyComponents))
            result += d->m_updaterComponentsDeps;
    } else if (mask.testFlag(DescendantComponents)) {
        for (const Component *component : std::as_const(d->m_rootComponents))
            result += component->descendantComponents();
    }

    if (regexp.isEmpty())
        return result;

    const QRegularExpression expression(regexp);
    if (!expression.isValid())
        return QList<Component *>();
    return QtConcurrent::blockingFiltered(result, [&expression](const Component *component) {
        return expression.match(component->name()).hasMatch();
    });
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;

    if (d->m_componentByNameHash.isEmpty()) {
        const QList<Component *> list = components(AllButReplacements);
        for (Component *component : list)
            d->m_componentByNameHash.insert(component->name(), component);
    }

    QString fixedName;
    QString fixedVersion;
    parseNameAndVersion(name, &fixedName, &fixedVersion);

    Component *component = d->m_componentByNameHash.value(fixedName);
    if (component && componentMatches(component, fixedName, fixedVersion))
        return component;
    return nullptr;
}

Component *PackageManagerCore::componentByName(const QString &name,
    const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;

    QString fixedName;
    QString fixedVersion;
    parseNameAndVersion(name, &fixedName, &fixedVersion);
    for (Component *component : components) {
        if (componentMatches(component, fixedName, fixedVersion))
            return component;
    }
    return nullptr;
}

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

    int pos = requirement.indexOf(QLatin1Char(':'));
    if (pos == -1)
        pos = requirement.indexOf(QLatin1Char('-'));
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
    const QRegularExpressionMatch match = compExp.match(requirement);
    const QString comparator = match.hasMatch() ? match.captured(1) : QLatin1String("=");
    const QString ver = match.hasMatch() ? match.captured(2) : requirement;

    const bool allowEqual = comparator.contains(QLatin1Char('='));
    const bool allowLess = comparator.contains(QLatin1Char('<'));
    const bool allowMore = comparator.contains(QLatin1Char('>'));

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
        parseNameAndVersion(requirement, &name, nullptr);
        names.append(name);
    }
    return names;
}

ComponentAlias *PackageManagerCore::aliasByName(const QString &name) const
{
    return d->m_componentAliases.value(name);
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    QList<Component *> result;
    const QList<Component *> candidates = components(RootComponents | DescendantComponents);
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

QList<ComponentAlias *> PackageManagerCore::aliasesMarkedForInstallation() const
{
    QList<ComponentAlias *> result;
    if (isUpdater())
        return result;
    for (ComponentAlias *alias : std::as_const(d->m_componentAliases)) {
        if (alias->isSelected())
            result.append(alias);
    }
    // By name, so that the install order does not follow the hash order.
    std::sort(result.begin(), result.end(), [](const ComponentAlias *a, const ComponentAlias *b) {
        return a->name() < b->name();
    });
    return result;
}

bool PackageManagerCore::calculateComponentsToInstall() const
{
    emit aboutCalculateComponentsToInstall();
    d->clearInstallerCalculator();
    const bool result = d->installerCalculator()->solve();
    d->updateComponentInstallActions();
    emit finishedCalculateComponentsToInstall();
    return result;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToInstallNames() const
{
    return d->installerCalculator()->resolvedComponentNames();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->error();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->resolutionText(component);
}

// Replaced components are not handed over yet: the engine keeps no
// replacement table so far.
bool PackageManagerCore::calculateComponentsToUninstall() const
{
    emit aboutCalculateComponentsToUninstall();
    d->clearUninstallerCalculator();
    const QList<Component *> toInstall = d->installerCalculator()->resolvedComponents();
    const QSet<Component *> installing(toInstall.cbegin(), toInstall.cend());
    QList<Component *> toUninstall;
    const QList<Component *> candidates = components(AllButReplacements);
    for (Component *component : candidates) {
        if (component->uninstallationRequested() && !installing.contains(component))
            toUninstall.append(component);
    }
    const bool result = d->uninstallerCalculator()->solve(toUninstall);
    d->updateComponentInstallActions();
    emit finishedCalculateComponentsToUninstall();
    return result;
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->uninstallerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToUninstallNames() const
{
    return d->uninstallerCalculator()->resolvedComponentNames();
}

QString PackageManagerCore::componentsToUninstallError() const
{
    return d->uninstallerCalculator()->error();
}

QString PackageManagerCore::uninstallReason(Component *component) const
{
    return d->uninstallerCalculator()->resolutionText(component);
}

QStringList PackageManagerCore::localDependenciesToComponent(const Component *component) const
{
    QStringList result;
    if (!component)
        return result;
    const QMap<QString, LumoUpdater::LocalPackage> installed = d->localInstalledPackages();
    for (const LumoUpdater::LocalPackage &package : installed) {
        for (const QString &dependency : package.dependencies) {
            if (requirementMatches(component, dependency))
                result.append(package.name);
        }
    }
    return result;
}

bool PackageManagerCore::isDependencyForRequestedComponent(const Component *component) const
{
    if (!component)
        return false;
    const bool updater = isUpdater();
    const bool packageManager = isPackageManager();
    if (!updater && !packageManager)
        return false;

    const QList<Component *> candidates = components(AllComponents);
    for (const Component *candidate : candidates) {
        if (!candidate || !candidate->isSelected())
            continue;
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

static QMutex &globalModelMutex()
{
    static QMutex mutex;
    return mutex;
}

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName) const
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    const char *headers[] = { QT_TR_NOOP("Component Name"), QT_TR_NOOP("Action"),
        QT_TR_NOOP("Installed Version"), QT_TR_NOOP("New Version"), QT_TR_NOOP("Release Date"),
        QT_TR_NOOP("Size") };
    for (int column = 0; column < 6; ++column)
        model->setHeaderData(column, Qt::Horizontal, tr(headers[column]), Qt::EditRole);
    return model;
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    QMutexLocker locker(&globalModelMutex());
    if (!d->m_defaultModel) {
        auto *self = const_cast<PackageManagerCore *>(this);
        ComponentModel *model = componentModel(self, QLatin1String("AllComponentsModel"));
        d->m_defaultModel = model;
        connect(this, &PackageManagerCore::startAllComponentsReset, self,
            [model] { model->reset(); }, Qt::DirectConnection);
        connect(this, &PackageManagerCore::finishAllComponentsReset, model,
            &ComponentModel::reset);
    }
    return d->m_defaultModel;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    QMutexLocker locker(&globalModelMutex());
    if (!d->m_updaterModel) {
        auto *self = const_cast<PackageManagerCore *>(this);
        ComponentModel *model = componentModel(self, QLatin1String("UpdaterComponentsModel"));
        d->m_updaterModel = model;
        connect(this, &PackageManagerCore::startUpdaterComponentsReset, self,
            [model] { model->reset(); }, Qt::DirectConnection);
        connect(this, &PackageManagerCore::finishUpdaterComponentsReset, model,
            &ComponentModel::reset);
    }
    return d->m_updaterModel;
}

ComponentSortFilterProxyModel *PackageManagerCore::componentSortFilterProxyModel()
{
    if (!d->m_componentSortFilterProxyModel) {
        d->m_componentSortFilterProxyModel = new ComponentSortFilterProxyModel(this);
        d->m_componentSortFilterProxyModel->setRecursiveFilteringEnabled(true);
        d->m_componentSortFilterProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    }
    return d->m_componentSortFilterProxyModel;
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    QList<Component *> result;
    if (!component)
        return result;

    const QList<Component *> availableComponents = components(AllComponents);
    for (Component *candidate : availableComponents) {
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            if (requirementMatches(component, dependency))
                result.append(candidate);
        }
    }
    return result;
}

void PackageManagerCore::createLocalDependencyHash(const QString &component,
    const QString &dependencies) const
{
    d->createLocalDependencyHash(component, dependencies);
}

void PackageManagerCore::createAutoDependencyHash(const QString &component,
    const QString &oldValue, const QString &newValue) const
{
    d->createAutoDependencyHash(component, oldValue, newValue);
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page removal: " << name;
        return false;
    }
    if (QWidget *widget = component->userInterface(name)) {
        emit wizardPageRemovalRequested(widget);
        return true;
    }
    return false;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    if (isCommandLineInstance())
        return false;
    if (QWidget *widget = component->userInterface(name)) {
        emit wizardWidgetRemovalRequested(widget);
        return true;
    }
    return false;
}

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    // Starting the privileged helper joins here with its client; until then
    // the rights cannot be raised.
    throw Error(tr("Error while elevating access rights."));
}

void PackageManagerCore::dropAdminRights()
{
    // Switches the privileged helper off once there is one; the process's own
    // rights are never dropped.
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue,
                                  const int &format) const
{
    return d->m_data.value(key, defaultValue, QSettings::Format(format)).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toStringList();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString normalized = replaceVariables(value);
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->m_data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &str) const
{
    return d->replaceVariables(str);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &str) const
{
    QStringList result;
    result.reserve(str.size());
    for (const QString &s : str)
        result.append(d->replaceVariables(s));
    return result;
}

Settings &PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->m_proxyFactory.reset(factory);
    // Handing a copy to the downloader factory joins here once it exists.
}

void PackageManagerCore::setPivraBinary(const QString &path)
{
    d->m_pivraBinary = path;
}

QString PackageManagerCore::pivraBinary() const
{
    return d->m_pivraBinary;
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->m_filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->m_filesForDelayedDeletion.append(files);
}

void PackageManagerCore::setCanceled()
{
    // Canceling the metadata job joins here once the engine owns one.
    d->setStatus(PackageManagerCore::Canceled);
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (gui == d->m_guiObject)
        return;
    d->m_guiObject = gui;
    emit guiObjectChanged(gui);
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject;
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    return d->componentScriptEngine();
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    return d->controlScriptEngine();
}

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AcceptAll);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier,
        QMessageBox::StandardButton(button));
}

void PackageManagerCore::acceptMessageBoxDefaultButton()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::PressDefaultButton);
}

void PackageManagerCore::setFileDialogAutomaticAnswer(const QString &identifier,
    const QString &value)
{
    m_fileDialogAutomaticAnswers.insert(identifier, value);
}

void PackageManagerCore::removeFileDialogAutomaticAnswer(const QString &identifier)
{
    m_fileDialogAutomaticAnswers.remove(identifier);
}

bool PackageManagerCore::containsFileDialogAutomaticAnswer(const QString &identifier) const
{
    return m_fileDialogAutomaticAnswers.contains(identifier);
}

QHash<QString, QString> PackageManagerCore::fileDialogAutomaticAnswers() const
{
    return m_fileDialogAutomaticAnswers;
}

} // namespace Tessel
