/*
 * Works out which components to install, and in what order, from the marked aliases and
 * components. Aliases are expanded first and feed their components into the same solver as the
 * directly marked ones. That solver places dependencies ahead of their dependants, then repeats
 * with the components that automatic dependencies pull in until a round finds none. The sets of
 * resolved names, resolved aliases and walked components are shared by all these steps and keep a
 * component from being added twice. A step that fails leaves its message in the error string and
 * returns false up the chain.
 */
#include "installercalculator.h"

#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>

#include <vector>

namespace Tessel {

InstallerCalculator::InstallerCalculator(PackageManagerCore *core,
    const QHash<QString, QStringList> &autoDependencyHash)
    : CalculatorBase(core)
    , m_autoDependencyHash(autoDependencyHash)
{
}

void InstallerCalculator::appendError(const QString &message)
{
    qCWarning(lcInstallerInstallLog).noquote() << message;
    m_errorString.append(message);
}

bool InstallerCalculator::solve()
{
    // Must come before the marked components, since the filter below relies on what the aliases
    // have resolved.
    if (!solve(m_core->aliasesMarkedForInstallation()))
        return false;

    // The component solver treats an already resolved component in its input as an error, so a
    // component that is both marked and brought in by an alias has to be dropped from the list
    // first.
    const QSet<Component *> fromAliases(m_resolvedComponents.cbegin(), m_resolvedComponents.cend());
    QList<Component *> components = m_core->componentsMarkedForInstallation();
    components.erase(std::remove_if(components.begin(), components.end(),
        [&fromAliases](Component *component) { return fromAliases.contains(component); }),
        components.end());
    return solve(components);
}

bool InstallerCalculator::solve(const QList<ComponentAlias *> &aliases)
{
    if (aliases.isEmpty())
        return true;

    QList<ComponentAlias *> nested;
    for (ComponentAlias *alias : aliases) {
        if (!alias)
            continue;
        // Checked against the aliases finished so far, so a plain alias listed twice fails on its
        // second turn.
        if (m_resolvedAliases.contains(alias->name())) {
            appendError(QCoreApplication::translate("InstallerCalculator",
                "Recursion detected, component alias \"%1\" already added.").arg(alias->name()));
            return false;
        }
        if (alias->aliases().isEmpty()) {
            if (!addComponentsFromAlias(alias))
                return false;
        } else {
            // Aliases that refer to others wait until the plain ones are done. If A refers to B
            // and both are marked, B is resolved in this loop, and the later walk from A finds it
            // resolved and does not add it again.
            nested.append(alias);
        }
    }

    for (ComponentAlias *alias : std::as_const(nested)) {
        if (!solveAlias(alias))
            return false;
    }
    return true;
}

// Depth first over the named aliases, referenced ones before the alias naming
// them. Kept iterative with an explicit path so that a cycle of aliases ends
// with an error instead of endless recursion.
bool InstallerCalculator::solveAlias(ComponentAlias *alias)
{
    struct Frame {
        ComponentAlias *alias;
        QList<ComponentAlias *> nested;
        qsizetype next;
    };
    std::vector<Frame> stack;
    QSet<const ComponentAlias *> onPath;
    stack.push_back({ alias, alias->aliases(), 0 });
    onPath.insert(alias);

    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.nested.size()) {
            ComponentAlias *next = frame.nested.at(frame.next++);
            if (!next)
                continue;
            // With A referring to B and B back to A, the path holds A and B when A comes up again,
            // and the error names B and A. Only the current path counts: an alias reached through
            // two separate branches is no cycle, because it leaves the path when it is finished.
            if (onPath.contains(next)) {
                appendError(QCoreApplication::translate("InstallerCalculator",
                    "Cyclic dependency between aliases \"%1\" and \"%2\" detected.")
                        .arg(frame.alias->name(), next->name()));
                return false;
            }
            onPath.insert(next);
            const QList<ComponentAlias *> nestedOfNext = next->aliases();
            // Growing the vector can move its frames, so the frame reference must not be used
            // after this. The position in the parent was advanced beforehand, and the loop fetches
            // the reference anew.
            stack.push_back({ next, nestedOfNext, 0 });
            continue;
        }

        // Copied out because the pop below destroys the frame.
        ComponentAlias *done = frame.alias;
        onPath.remove(done);
        stack.pop_back();
        // An alias reached by a second route is already resolved and must be passed over, not
        // reported.
        if (!m_resolvedAliases.contains(done->name()) && !addComponentsFromAlias(done))
            return false;
    }
    return true;
}

bool InstallerCalculator::addComponentsFromAlias(ComponentAlias *alias)
{
    QList<Component *> componentsToAdd;
    QSet<const Component *> taken;
    const QList<Component *> components = alias->components();
    // Components resolved earlier are left out because solve() would reject them as a recursion.
    for (Component *component : components) {
        // An alias may list a component twice; it joins once.
        if (m_resolvedComponentNames.contains(component->name()) || taken.contains(component))
            continue;
        taken.insert(component);
        componentsToAdd.append(component);
        updateCheckState(component, Qt::Checked);
        insertResolution(component, SelectedByAlias, alias->name());
    }
    // Entered before solving, so the alias counts as resolved even if its components then fail.
    m_resolvedAliases.insert(alias->name());
    return solve(componentsToAdd);
}

bool InstallerCalculator::updateCheckState(Component *component, Qt::CheckState state)
{
    // The check mark goes to the model of the current mode, with the row looked up by tree name,
    // not by component name.
    ComponentModel *model = m_core->isUpdater() ? m_core->updaterComponentModel()
                                                : m_core->defaultComponentModel();
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    return model->setData(index, state, Qt::CheckStateRole);
}

bool InstallerCalculator::solve(const QList<Component *> &components)
{
    // Each round solves one list; the components that the automatic-dependency
    // pass finds form the next round's list.
    QList<Component *> round = components;
    while (!round.isEmpty()) {
        QList<Component *> withDependencies;
        for (Component *component : std::as_const(round)) {
            if (!component)
                continue;
            if (m_resolvedComponentNames.contains(component->name())) {
                appendError(recursionError(component));
                return false;
            }
            // Components without dependencies are added at once, ahead of the others in the list.
            // Given A, which needs B, and then B, which needs nothing, B is added here and the
            // walk from A finds it resolved.
            if (component->currentDependencies().isEmpty())
                addComponentForInstall(component);
            else
                withDependencies.append(component);
        }

        for (Component *component : std::as_const(withDependencies)) {
            if (!solveComponent(component))
                return false;
        }
        // Looks only at components added since the previous pass, because each pass empties that
        // list when it ends.
        round = autodependencyComponents();
    }
    return true;
}

// Depth first over the dependencies, each one before its dependant. Iterative,
// as dependency chains can be long; a dependency met again on the current path
// is a cycle.
bool InstallerCalculator::solveComponent(Component *component, const QString &version)
{
    struct Frame {
        Component *component;
        QString version;
        QStringList dependencies;
        qsizetype next;
    };
    std::vector<Frame> stack;
    QSet<const Component *> onPath;
    stack.push_back({ component, version, component->currentDependencies(), 0 });
    onPath.insert(component);

    while (!stack.empty()) {
        Frame &frame = stack.back();
        // All dependencies of this frame have been handled, so the component itself can now follow
        // them in the install order. It may have been resolved before, as when two listed
        // components share it, and is then not added again.
        if (frame.next >= frame.dependencies.size()) {
            Component *done = frame.component;
            const QString doneVersion = frame.version;
            if (!m_resolvedComponentNames.contains(done->name())) {
                addComponentForInstall(done, doneVersion);
                insertResolution(done, Resolved);
            }
            // Recorded together with the version, since the same component may have to be walked
            // again for a different one. Components that stay unresolved because they are
            // installed are not caught by the name check, so this is what stops repeated walks of
            // them.
            m_walked.insert({ done, doneVersion });
            onPath.remove(done);
            stack.pop_back();
            continue;
        }

        // The component and the entry are taken as copies, and the position is advanced, before
        // the push at the end of the loop can move the frame.
        Component *dependant = frame.component;
        const QString entry = frame.dependencies.at(frame.next++);
        Component *dependency = m_core->componentByName(entry);
        if (!dependency) {
            const QString message = QCoreApplication::translate("InstallerCalculator",
                "Cannot find missing dependency \"%1\" for \"%2\".").arg(entry, dependant->name());
            appendError(message);
            // When unstable components are allowed, the dependant is flagged and the walk goes on.
            // The message has been appended all the same, so a filled error string does not by
            // itself mean that solving failed.
            if (m_core->settings().allowUnstableComponents()) {
                dependant->setUnstable(Component::MissingDependency, message);
                continue;
            }
            return false;
        }

        // The version this dependency must be walked with is decided per entry:
        // one entry's requirement says nothing about the next dependency.
        QString requiredVersion;
        QString requirement;
        PackageManagerCore::parseNameAndVersion(entry, nullptr, &requirement);
        const QString installedVersion = dependency->value(QLatin1String("InstalledVersion"));
        bool replaceInstalled = false;
        // An installed version that fails the requirement makes the dependency a candidate again.
        // With ">=2.0" required and 1.5 installed, the version to walk with is the component's own
        // "Version" value, or, if that is empty, "2.0", the requirement without its leading
        // operator.
        if (!requirement.isEmpty() && !installedVersion.isEmpty()
            && !PackageManagerCore::versionMatches(installedVersion, requirement)) {
            replaceInstalled = true;
            requiredVersion = dependency->value(QLatin1String("Version"));
            if (requiredVersion.isEmpty()) {
                static const QRegularExpression operators(QLatin1String("^[<=>]+"));
                requiredVersion = requirement;
                requiredVersion.remove(operators);
            }
        }

        // An installed dependency that meets the requirement and has no update requested is left
        // alone, and its own dependencies are not looked at.
        const bool candidate = !dependency->isInstalled() || dependency->updateRequested()
            || replaceInstalled;
        if (!candidate)
            continue;
        // A dependant that is already resolved needs nothing more, so a second walk from it pushes
        // no further frames.
        if (m_resolvedComponentNames.contains(dependency->name())
            || m_resolvedComponentNames.contains(dependant->name())) {
            continue;
        }
        if (onPath.contains(dependency)) {
            // The reason is recorded before the message is built, because recursionError() puts
            // the component's resolution into its text.
            insertResolution(dependency, Dependent, dependant->name());
            const QString message = recursionError(dependency);
            qCWarning(lcInstallerInstallLog).noquote() << message;
            m_errorString = message;
            return false;
        }
        if (m_walked.contains({ dependency, requiredVersion }))
            continue;

        insertResolution(dependency, Dependent, dependant->name());
        onPath.insert(dependency);
        QStringList dependencies = dependency->currentDependencies();
        stack.push_back({ dependency, requiredVersion, dependencies, 0 });
    }
    return true;
}

void InstallerCalculator::addComponentForInstall(Component *component, const QString &version)
{
    // Noted even for a component that turns out to be installed and is not resolved below, so that
    // the automatic-dependency pass still sees it. The list keeps the order and the set makes the
    // duplicate test quick.
    if (!m_newlyAddedSet.contains(component)) {
        m_newlyAddedSet.insert(component);
        m_newlyAddedComponents.append(component);
    }

    // An installed component is skipped unless this is an updater and an update is available for
    // it.
    if (component->isInstalled(version)
        && (!m_core->isUpdater() || !component->isUpdateAvailable())) {
        return;
    }
    // The order of appending is the resulting order, with dependencies ahead of dependants; the
    // name set must be kept in step with this list.
    m_resolvedComponents.append(component);
    m_resolvedComponentNames.insert(component->name());
}

QList<Component *> InstallerCalculator::autodependencyComponents()
{
    // Read once and kept for later passes, so packages installed after the first pass are not
    // noticed.
    if (!m_installedPackagesRead) {
        const QStringList installed = m_core->localInstalledPackages().keys();
        m_installedPackages = QSet<QString>(installed.cbegin(), installed.cend());
        m_installedPackagesRead = true;
    }

    QList<Component *> found;
    QSet<const Component *> checked;
    const bool updater = m_core->isUpdater();
    for (const Component *component : std::as_const(m_newlyAddedComponents)) {
        const auto entry = m_autoDependencyHash.constFind(component->name());
        if (entry == m_autoDependencyHash.cend())
            continue;
        // In an updater, only components whose update was requested can pull in others.
        if (updater && !component->updateRequested())
            continue;

        for (const QString &name : *entry) {
            if (m_resolvedComponentNames.contains(name))
                continue;
            Component *candidate = m_core->componentByName(name);
            if (!candidate || checked.contains(candidate))
                continue;
            // Marked before the tests, so a candidate named by several new components is judged
            // once per pass and cannot appear twice in the result, which solve() would report as a
            // recursion.
            checked.insert(candidate);
            const bool counts = (!candidate->isInstalled()
                                    || (updater && candidate->isUpdateAvailable()))
                && !m_resolvedComponentNames.contains(candidate->name());
            if (!counts)
                continue;
            // Skips the full test while one of the names is neither being
            // installed nor installed; it could not pass anyway.
            const QStringList autoDependOn = candidate->autoDependencies();
            const bool possible = std::all_of(autoDependOn.cbegin(), autoDependOn.cend(),
                [this](const QString &dependOn) {
                    return m_resolvedComponentNames.contains(dependOn)
                        || m_installedPackages.contains(dependOn);
                });
            // If a candidate needs A and B, and B is neither resolved nor installed, it is passed
            // over now. It can still be found in a later pass, if a component added by then lists
            // it.
            if (possible && candidate->isAutoDependOn(m_resolvedComponentNames)) {
                found.append(candidate);
                insertResolution(candidate, Automatic);
            }
        }
    }
    // Emptied only after the loop, so that the next pass starts from the components added by the
    // coming round.
    m_newlyAddedComponents.clear();
    m_newlyAddedSet.clear();
    return found;
}

QString InstallerCalculator::recursionError(Component *component) const
{
    return QCoreApplication::translate("InstallerCalculator",
        "Recursion detected, component \"%1\" already added with reason: \"%2\"")
            .arg(component->name(), resolutionText(component));
}

QString InstallerCalculator::resolutionText(Component *component) const
{
    // Only the dependency and alias reasons name a second component or alias; a resolution not
    // listed here gives an empty text.
    switch (resolutionType(component)) {
    case Selected:
        return QCoreApplication::translate("InstallerCalculator",
            "Selected components without dependencies:");
    case Dependent:
        return QCoreApplication::translate("InstallerCalculator",
            "Components added as dependency for \"%1\":").arg(referencedComponent(component));
    case Automatic:
        return QCoreApplication::translate("InstallerCalculator",
            "Components added as automatic dependencies:");
    case Resolved:
        return QCoreApplication::translate("InstallerCalculator",
            "Components that have resolved dependencies:");
    case SelectedByAlias:
        return QCoreApplication::translate("InstallerCalculator",
            "Components selected by alias \"%1\":").arg(referencedComponent(component));
    default:
        return QString();
    }
}

} // namespace Tessel
