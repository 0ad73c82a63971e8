/*
 * Keeps one node of the component tree: its text values, its flags and its children. Both loaders
 * turn package data into setValue() calls, which expand variables, drop unchanged text, apply the
 * side effects of certain keys and then store and announce the value. Name has to be set before
 * the dependency keys, because those are registered with the core under name(). A parent owns its
 * children and deletes them; in updater mode the tree stays flat.
 */
#include "component.h"

#include "component_p.h"
#include "consoleutils.h"
#include "errors.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "update.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtQml/QJSEngine>

#include <algorithm>

using namespace LumoUpdater;

namespace Tessel {

static const QLatin1String scTrue("true");
static const QLatin1String scFalse("false");

Component::Component(PackageManagerCore *core)
    : d(std::make_unique<ComponentPrivate>(core, this))
{
    qRegisterMetaType<QList<Tessel::Component *>>("QList<Tessel::Component*>");
    // Keeps the script engine's garbage collector from deleting the object, whose lifetime is
    // managed from C++, for a child by its parent's destructor.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    setPrivate(d.get());
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
}

Component::~Component()
{
    if (d->m_parentComponent) {
        // Both lists: a pointer left in the sorted list would dangle.
        d->m_parentComponent->d->m_allChildComponents.removeAll(this);
        d->m_parentComponent->d->m_childComponents.removeAll(this);
    }
    // The operations of a newly installed component are not deleted here; the list merely lets go
    // of its pointers.
    if (!d->m_newlyInstalled)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    // Detached first, so that each child need not search the lists as it goes.
    const QList<Component *> children = d->m_allChildComponents;
    d->m_allChildComponents.clear();
    d->m_childComponents.clear();
    for (Component *child : children)
        child->d->m_parentComponent = nullptr;
    // The copied list holds virtual and other children alike, and each child's destructor does the
    // same, so the whole subtree goes.
    qDeleteAll(children);
    // d is released after this body and stays set while its destructor runs:
    // that destructor has the core remove this component's pages, and the core
    // looks the forms up through d.
}

// Orders by descending priority, then by ascending display name. Priorities compare as numbers, so
// 10 comes before 2, which a text comparison would reverse. A missing or non-numeric priority
// counts as 0.
bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs,
    const Component *rhs) const
{
    const int lp = lhs->value(QLatin1String("SortingPriority")).toInt();
    const int rp = rhs->value(QLatin1String("SortingPriority")).toInt();
    if (lp != rp)
        return lp > rp;
    return lhs->displayName() < rhs->displayName();
}

// Fills the component from the record of an installed package. The version is written twice:
// Version can be changed later by other data, while InstalledVersion is a separate key with the
// recorded one.
void Component::loadDataFromPackage(const LocalPackage &package)
{
    setValue(QLatin1String("Name"), package.name);
    setValue(QLatin1String("DisplayName"), package.title);
    setValue(QLatin1String("Description"), package.description);
    setValue(QLatin1String("Version"), package.version);
    setValue(QLatin1String("inheritVersionFrom"), package.inheritVersionFrom);

    setInstalled();

    setValue(QLatin1String("InstalledVersion"), package.version);
    setValue(QLatin1String("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QLatin1String("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(QLatin1String("UncompressedSize"), QString::number(package.uncompressedSize));
    setValue(QLatin1String("Dependencies"), package.dependencies.join(QLatin1String(", ")));
    setValue(QLatin1String("AutoDependOn"), package.autoDependencies.join(QLatin1String(", ")));
    setValue(QLatin1String("SortingPriority"), QString::number(package.sortingPriority));

    setValue(QLatin1String("ForcedInstallation"), package.forcedInstallation ? scTrue : scFalse);
    setValue(QLatin1String("Virtual"), package.virtualComponent ? scTrue : scFalse);
    setValue(QLatin1String("Checkable"), package.checkable ? scTrue : scFalse);
    setValue(QLatin1String("ExpandedByDefault"), package.expandedByDefault ? scTrue : scFalse);

    setValue(QLatin1String("ContentSha1"), package.contentSha1);
    setValue(QLatin1String("TreeName"), package.treeName.first);
    d->m_treeNameMoveChildren = package.treeName.second;

    // Read back through value() to get the text with its variables already expanded. It comes
    // after Name, since setValue() registers these dependencies under name().
    setValue(QLatin1String("LocalDependencies"), value(QLatin1String("Dependencies")));
}

void Component::loadDataFromPackage(const Update &update)
{
    const auto text = [&update](const char *key) {
        return update.data(QLatin1String(key)).toString();
    };

    // Name has to stay ahead of AutoDependOn: setValue() passes name() to the core when it
    // registers automatic dependencies, and would otherwise file them under an empty or earlier
    // name.
    static const char *const firstKeys[] = { "Name", "DisplayName", "Description", "Default",
        "AutoDependOn", "CompressedSize", "UncompressedSize", "Version", "inheritVersionFrom",
        "Dependencies", "DownloadableArchives", "Virtual", "SortingPriority", "Essential",
        "ForcedUpdate", "UpdateText", "NewComponent", "RequiresAdminRights" };
    for (const char *key : firstKeys)
        setValue(QLatin1String(key), text(key));

    d->m_scripts = update.data(QLatin1String("Script")).toHash();

    static const char *const secondKeys[] = { "Replaces", "ReleaseDate", "Checkable",
        "ExpandedByDefault" };
    for (const char *key : secondKeys)
        setValue(QLatin1String(key), text(key));

    // Lowercased because setValue() locks the component only on the exact text "true": metadata
    // saying "True" thus still forces the installation. The key is set after Checkable, so that
    // the lock has the last word on whether the box can be changed.
    QString forced = update.data(QLatin1String("ForcedInstallation"), scFalse).toString().toLower();
    if (PackageManagerCore::noForceInstallation())
        forced = scFalse;
    setValue(QLatin1String("ForcedInstallation"), forced);

    setValue(QLatin1String("ContentSha1"), text("ContentSha1"));

    // A value that cannot be converted gives an empty name and false, so the children are then not
    // moved.
    const auto treeName = update.data(QLatin1String("TreeName")).value<QPair<QString, bool>>();
    setValue(QLatin1String("TreeName"), treeName.first);
    d->m_treeNameMoveChildren = treeName.second;

    // A package viewer needs just the values set so far; the steps below depend on the package's
    // files or prepare its operations.
    if (d->m_core->isPackageViewer())
        return;

    // Must precede the loading of forms, translations and licenses: componentFolder() builds their
    // directory from this path.
    setLocalTempPath(pathFromUrl(update.packageSource().url));

    const QStringList uis = splitCommaList(text("UserInterfaces"));
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(componentFolder()), uis);

    const QStringList qms = splitCommaList(text("Translations"));
    if (!qms.isEmpty())
        loadTranslations(QDir(componentFolder()), qms);

    const QHash<QString, QVariant> licenses = update.data(QLatin1String("Licenses")).toHash();
    if (!licenses.isEmpty())
        loadLicenses(componentFolder(), licenses);

    // Data of another type leaves the operations list as it was.
    const QVariant operations = update.data(QLatin1String("Operations"));
    if (operations.canConvert<QList<QPair<QString, QVariant>>>())
        d->m_operationsList = operations.value<QList<QPair<QString, QVariant>>>();
}

// The name becomes a directory below the temporary path, so one that is not a plain path segment
// throws before a path is built. With the path /tmp/x and the name demo the result is
// /tmp/x/demo/, with the closing slash.
QString Component::componentFolder() const
{
    if (!isPlainPathSegment(name()))
        throw Error(ComponentPrivate::invalidFileNameMessage(name(), name()));
    return QString::fromLatin1("%1/%2/").arg(d->m_localTempPath, name());
}

// These are the stored texts. The entry for Default can differ from value("Default"), which is
// computed.
QHash<QString, QString> Component::variables() const
{
    return d->m_values;
}

QHash<QString, QVariant> Component::scriptTable() const
{
    return d->m_scripts;
}

void Component::setScriptTable(const QHash<QString, QVariant> &scripts)
{
    d->m_scripts = scripts;
}

// Variables are expanded before the comparison, so a value that expands to the stored text changes
// nothing and emits nothing. An empty value for a key never stored also stops here, and the key
// stays absent; treeName() relies on that difference.
void Component::setValue(const QString &key, const QString &value)
{
    QString normalizedValue = d->m_core->replaceVariables(value);
    if (d->m_values.value(key) == normalizedValue)
        return;
    if (key == QLatin1String("Default") && PackageManagerCore::noDefaultInstallation())
        normalizedValue = scFalse;

    if (key == QLatin1String("Name"))
        d->m_componentName = normalizedValue;
    if (key == QLatin1String("Checkable")) {
        // In updater mode the component stays checkable whatever the value says.
        setCheckable(normalizedValue.toLower() == scTrue || d->m_core->isUpdater());
    }
    if (key == QLatin1String("ExpandedByDefault"))
        setExpandedByDefault(normalizedValue.toLower() == scTrue);
    // The text as passed in is compared, not the expanded one: a variable that expands to "true"
    // is stored but does not lock the component.
    if (key == QLatin1String("ForcedInstallation")) {
        // Only the exact text locks the component; a script's TRUE does not.
        if (value == scTrue && !d->m_core->isUpdater()
            && !PackageManagerCore::noForceInstallation()) {
            setCheckable(false);
            setCheckState(Qt::Checked);
        }
    }
    if (key == QLatin1String("AutoDependOn")) {
        // Taken before the new value is stored below, because the core needs both the old and the
        // new dependencies.
        const QString oldValue = d->m_values[key];
        d->m_core->createAutoDependencyHash(name(), oldValue, normalizedValue);
    }
    if (key == QLatin1String("LocalDependencies"))
        d->m_core->createLocalDependencyHash(name(), normalizedValue);

    // Stored before the signal, so that a slot reading the values finds the new text.
    d->m_values[key] = normalizedValue;
    emit valueChanged(key, normalizedValue);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    // Computed on each call; neither the stored text nor defaultValue has a say for this key.
    if (key == QLatin1String("Default"))
        return isDefault() ? scTrue : scFalse;
    return d->m_values.value(key, defaultValue);
}

// Emits no valueChanged and undoes none of setValue()'s side effects: after removing Name, name()
// still returns the old one. False means that the key was not stored.
bool Component::removeValue(const QString &key)
{
    return d->m_values.remove(key) > 0;
}

// Paths are cleaned on reading, while the list keeps them as they were added: app/../app/run reads
// as app/run.
QStringList Component::stopProcessForUpdateRequests() const
{
    QStringList result;
    for (const QString &process : std::as_const(d->m_stopProcessForUpdateRequests))
        result.append(QDir::toNativeSeparators(QDir::cleanPath(process)));
    return result;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

// Matches the text exactly as it was added, not the cleaned form that
// stopProcessForUpdateRequests() returns, and drops every duplicate.
void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QString Component::name() const
{
    return d->m_componentName;
}

QString Component::displayName() const
{
    return d->m_values.value(QStringLiteral("DisplayName"));
}

// Falls back in steps: TreeName if the key is stored, then AutoTreeName, then the component's
// name.
QString Component::treeName() const
{
    const QString treeName = d->m_values.value(QStringLiteral("TreeName"));
    if (d->m_values.contains(QStringLiteral("TreeName")))
        return treeName;
    if (d->m_values.contains(QStringLiteral("AutoTreeName")))
        return d->m_values.value(QStringLiteral("AutoTreeName"));
    return name();
}

bool Component::treeNameMoveChildren() const
{
    return d->m_treeNameMoveChildren;
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

// The component must be neither null nor this one; the assertion is not compiled into release
// builds. It leaves its old parent by itself, and from then on this component deletes it.
void Component::appendComponent(Component *component)
{
    if (d->m_core->isUpdater()) {
        throw Error(QCoreApplication::translate("Tessel::Component",
            "Components cannot have children in updater mode."));
    }
    Q_ASSERT(component && component != this);

    // Detach first, so that re-appending to the same parent keeps one entry.
    if (Component *oldParent = component->d->m_parentComponent) {
        oldParent->d->m_childComponents.removeAll(component);
        oldParent->d->m_allChildComponents.removeAll(component);
        component->d->m_parentComponent = nullptr;
    }

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        // The children are kept sorted: a new one goes after its equals, as a
        // stable sort would place it, without sorting again on every append.
        // The virtual children follow them in the list of all children.
        const qsizetype position = std::upper_bound(d->m_childComponents.cbegin(),
            d->m_childComponents.cend(), component, SortingPriorityGreaterThan())
            - d->m_childComponents.cbegin();
        // One index serves both lists, as the sorted children form the front of the list of all
        // children. With priorities 5, 3, 3 and virtual children behind them, a new 4 goes to
        // index 1 in both. The position is not revised when a priority changes later.
        d->m_childComponents.insert(position, component);
        d->m_allChildComponents.insert(position, component);
    }
    component->d->m_parentComponent = this;
    // Virtual children do not count: a component that has no others keeps a two-state check box.
    setTristate(!d->m_childComponents.isEmpty());
}

// Takes the child out without deleting it, so the caller becomes responsible for it. Null or
// another parent's child is ignored.
void Component::removeComponent(Component *component)
{
    if (!component || component->d->m_parentComponent != this)
        return;
    component->d->m_parentComponent = nullptr;
    d->m_childComponents.removeAll(component);
    d->m_allChildComponents.removeAll(component);
}

// Lists all direct children first, then the descendants of each in turn. If A has B and C, and B
// has D, the result for A is B, C, D. Virtual components are included.
QList<Component *> Component::descendantComponents() const
{
    if (d->m_core->isUpdater())
        return QList<Component *>();

    QList<Component *> result = d->m_allChildComponents;
    for (const Component *child : std::as_const(d->m_allChildComponents))
        result.append(child->descendantComponents());
    return result;
}

void Component::setLocalTempPath(const QString &tempPath)
{
    d->m_localTempPath = tempPath;
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

// The pointer is used unchecked and must not be null.
QDebug operator<<(QDebug dbg, Component *component)
{
    dbg << "component: " << component->name() << "\n";
    dbg << "\tisSelected: \t" << component->isSelected() << "\n";
    dbg << "\tisInstalled: \t" << component->isInstalled() << "\n";
    dbg << "\tisUninstalled: \t" << component->isUninstalled() << "\n";
    dbg << "\tupdateRequested: \t" << component->updateRequested() << "\n";
    dbg << "\tinstallationRequested: \t" << component->installationRequested() << "\n";
    dbg << "\tuninstallationRequested: \t" << component->uninstallationRequested() << "\n";
    return dbg;
}

} // namespace Tessel
