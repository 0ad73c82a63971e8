/*
 * Works out which installed components have to go when a given list is removed, and in what order.
 * The constructor merges the local dependency table into an index of dependants by bare name.
 * solve() then works in rounds: solveComponent() walks the dependants of a component and appends
 * what it finishes to m_resolvedComponents, and automatic dependants, then unneeded virtual
 * components, form further rounds. The reasons recorded along the way become headings in
 * resolutionText().
 */
#include "uninstallercalculator.h"

#include "component.h"
#include "globals.h"
#include "packagemanagercore.h"

#include <QtCore/QCoreApplication>

#include <vector>

namespace Tessel {

// Entries that parse to the same name share one list without duplicates: two entries for lib with
// [a, b] and [b, c] give [a, b, c]. The sets in seen keep the duplicate test cheap, while the
// lists keep the order.
UninstallerCalculator::UninstallerCalculator(PackageManagerCore *core,
    const QHash<QString, QStringList> &autoDependencyHash,
    const QHash<QString, QStringList> &localDependencyHash,
    const QStringList &localVirtualComponents)
    : CalculatorBase(core)
    , m_autoDependencyHash(autoDependencyHash)
    , m_localDependencyHash(localDependencyHash)
    , m_localVirtualComponents(localVirtualComponents)
{
    // Sorted, so that the removal order does not follow the hash order.
    QStringList entries = m_localDependencyHash.keys();
    entries.sort();
    QHash<QString, QSet<QString>> seen;
    for (const QString &entry : std::as_const(entries)) {
        QString name;
        PackageManagerCore::parseNameAndVersion(entry, &name, nullptr);
        QStringList &dependants = m_localDependantsByName[name];
        QSet<QString> &known = seen[name];
        for (const QString &dependant : m_localDependencyHash.value(entry)) {
            if (!known.contains(dependant)) {
                known.insert(dependant);
                dependants.append(dependant);
            }
        }
    }
}

QStringList UninstallerCalculator::localDependants(const Component *component) const
{
    return m_localDependantsByName.value(component->name());
}

bool UninstallerCalculator::solve(const QList<Component *> &components)
{
    // Taken once per run for solveComponent(), which does not remove a dependant that is about to
    // be installed.
    const QList<Component *> toInstall = m_core->orderedComponentsToInstall();
    m_toInstall = QSet<const Component *>(toInstall.cbegin(), toInstall.cend());

    // Each round removes one list; the automatic dependants of a round form the
    // next one, and once none are left the virtual leftovers do. A failure among
    // the leftovers keeps its message but does not fail the calculation.
    QList<Component *> round = components;
    bool leftovers = false;
    while (true) {
        for (Component *component : std::as_const(round)) {
            if (!solveComponent(component))
                return leftovers;
        }

        // taken stops a component named by two members of the round from entering twice; the
        // resolved names rule out those of earlier rounds. A successful round resolves its
        // installed components, so fewer remain for the next and the loop ends.
        QList<Component *> automatic;
        QSet<const Component *> taken;
        for (Component *component : std::as_const(round)) {
            if (!component)
                continue;
            const auto entry = m_autoDependencyHash.constFind(component->name());
            if (entry == m_autoDependencyHash.cend())
                continue;
            const QStringList names = PackageManagerCore::parseNames(*entry);
            for (const QString &name : names) {
                Component *dependant = m_core->componentByName(name);
                if (dependant && dependant->isInstalled()
                    && !m_resolvedComponentNames.contains(dependant->name())
                    && !taken.contains(dependant)) {
                    // Recorded before the next round, because an error message in solveComponent()
                    // asks for the reason.
                    insertResolution(dependant, Automatic, component->name());
                    taken.insert(dependant);
                    automatic.append(dependant);
                }
            }
        }
        if (!automatic.isEmpty()) {
            round = automatic;
            continue;
        }

        round = virtualComponentsToUninstall();
        if (round.isEmpty())
            return true;
        leftovers = true;
    }
}

// Walks the installed components that depend on the given one, each dependant
// before what it depends on. Iterative, as chains can be long; a dependant met
// again on the current path closes a cycle and is finished by the frame that
// already holds it.
bool UninstallerCalculator::solveComponent(Component *component, const QString &version)
{
    Q_UNUSED(version)
    if (!component || !component->isInstalled())
        return true;

    // One level of the walk: next is the index of the dependant to look at next, and dependencyOf
    // is the component that led here, null for the starting one.
    struct Frame {
        Component *component;
        Component *dependencyOf;
        QStringList dependants;
        qsizetype next;
    };
    std::vector<Frame> stack;
    QSet<const Component *> onPath;
    stack.push_back({ component, nullptr, localDependants(component), 0 });
    onPath.insert(component);

    while (!stack.empty()) {
        // The reference holds until the vector changes, so what is needed later is copied out
        // before pop_back() and push_back().
        Frame &frame = stack.back();
        // With no dependant left, the component itself can follow. If B needs A and C needs B, a
        // walk from A pushes A, B, C and resolves C, B, A.
        if (frame.next >= frame.dependants.size()) {
            Component *done = frame.component;
            Component *dependencyOf = frame.dependencyOf;
            onPath.remove(done);
            stack.pop_back();
            // A starting component may already be resolved: if A and B are both selected and B
            // needs A, the walk from A has taken B, and the walk from B must not add it again.
            if (!m_resolvedComponentNames.contains(done->name())) {
                m_resolvedComponents.append(done);
                m_resolvedComponentNames.insert(done->name());
            }
            // The starting component has no such link and keeps the reason recorded by the caller.
            if (dependencyOf)
                insertResolution(done, Dependent, dependencyOf->name());
            continue;
        }

        Component *current = frame.component;
        const QString name = frame.dependants.at(frame.next++);
        QString bareName;
        PackageManagerCore::parseNameAndVersion(name, &bareName, nullptr);
        Component *dependant = m_core->componentByName(bareName);
        if (!dependant || !dependant->isInstalled()
            || m_resolvedComponentNames.contains(dependant->name())
            || m_toInstall.contains(dependant) || onPath.contains(dependant)) {
            continue;
        }
        // A component that must stay makes the removal impossible. Whatever was resolved before
        // this point remains in the lists.
        if (dependant->isEssential() || dependant->forcedInstallation()) {
            const QString message = QCoreApplication::translate("InstallerCalculator",
                "Impossible dependency resolution detected. Forced install component \"%1\" "
                "would be uninstalled because its dependency \"%2\" is marked for uninstallation "
                "with reason: \"%3\".")
                    .arg(dependant->name(), current->name(), resolutionText(current));
            qCWarning(lcInstallerInstallLog).noquote() << message;
            m_errorString.append(message);
            return false;
        }
        onPath.insert(dependant);
        QStringList dependants = localDependants(dependant);
        stack.push_back({ dependant, current, dependants, 0 });
    }
    return true;
}

// Picks installed virtual components that nothing remaining needs. It judges by the names resolved
// so far, so chains unwind over several rounds: if V2 is needed by V1 alone, one call yields V1
// and, once V1 is resolved, the next yields V2.
QList<Component *> UninstallerCalculator::virtualComponentsToUninstall()
{
    QList<Component *> result;
    const QList<Component *> all = m_core->components(PackageManagerCore::AllComponents);
    for (const QString &name : std::as_const(m_localVirtualComponents)) {
        Component *component = PackageManagerCore::componentByName(name, all);
        if (!component || !component->isInstalled()
            || m_resolvedComponentNames.contains(component->name())
            || !component->autoDependencies().isEmpty() || component->forcedInstallation()
            || result.contains(component) || isRequiredVirtualPackage(component)) {
            continue;
        }
        insertResolution(component, VirtualDependent);
        result.append(component);
    }
    return result;
}

// One dependant that is not being removed is enough to keep the component, and a name without a
// known component counts as one. After that the core is asked whether a requested component
// depends on it.
bool UninstallerCalculator::isRequiredVirtualPackage(Component *component)
{
    const QStringList dependants = m_core->localDependenciesToComponent(component);
    for (const QString &name : dependants) {
        const Component *dependant = m_core->componentByName(name);
        if (!dependant || !m_resolvedComponentNames.contains(dependant->name()))
            return true;
    }
    return m_core->isDependencyForRequestedComponent(component);
}

// Builds the heading from the recorded reason, filling in the component that caused the removal
// where the text names one. A reason without a case here gives an empty string.
QString UninstallerCalculator::resolutionText(Component *component) const
{
    switch (resolutionType(component)) {
    case Selected:
        return QCoreApplication::translate("UninstallerCalculator", "Deselected Components:");
    case Replaced:
        return QCoreApplication::translate("UninstallerCalculator",
            "Components replaced by \"%1\":").arg(referencedComponent(component));
    case VirtualDependent:
        return QCoreApplication::translate("UninstallerCalculator",
            "Removing virtual components without existing dependencies:");
    case Dependent:
        return QCoreApplication::translate("UninstallerCalculator",
            "Components dependency \"%1\" removed:").arg(referencedComponent(component));
    case Automatic:
        return QCoreApplication::translate("UninstallerCalculator",
            "Components autodependency \"%1\" removed:").arg(referencedComponent(component));
    default:
        return QString();
    }
}

} // namespace Tessel
