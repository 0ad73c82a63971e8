/*
 * Finds the component aliases, keeps a working copy of each under its name, and checks that the
 * ones a command-line run asked for can be resolved. The search result is kept for later calls,
 * while a search that found nothing is run again. The check walks from the requested names to the
 * nested ones, sorts them in a graph to catch cycles, then lets the installer calculator solve
 * them. It changes selections and check states on the way, so the check states are stored first
 * and put back after a successful solve.
 */
#include "packagemanagercore_p.h"
#include "packagemanagercore.h"

#include "componentalias.h"
#include "consoleutils.h"
#include "globals.h"
#include "graph.h"
#include "installercalculator.h"

#include <QtCore/QDebug>

// The engine's copies of the component aliases and the check of the aliases a
// command-line run asked for.

namespace Tessel {

namespace {

// Required and optional names count alike here, so an optional alias that exists brings in its own
// nested aliases and can be part of a reported cycle.
QStringList nestedAliases(const ComponentAlias *alias)
{
    return splitCommaList(alias->value(QLatin1String("RequiredAliases")))
        + splitCommaList(alias->value(QLatin1String("OptionalAliases")));
}

// Each alias once, the ones found deeper in front. Keeps its own list of names
// to walk, so that a long chain of aliases costs no stack.
QStringList collectRelevantAliases(const QStringList &requested,
    const QHash<QString, ComponentAlias *> &aliases)
{
    QStringList relevant;
    struct Frame
    {
        QStringList names;
        qsizetype next = 0;
    };
    QList<Frame> stack { Frame { requested, 0 } };
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        if (frame.next >= frame.names.size()) {
            stack.removeLast();
            continue;
        }
        // The name is copied and the position moved on before the append below, because growing
        // the stack can move its frames and leave this reference dangling.
        const QString name = frame.names.at(frame.next++);
        const ComponentAlias *alias = aliases.value(name);
        if (!alias || relevant.contains(name))
            continue;
        // Recorded before its nested names are walked, so a cycle of aliases cannot keep the loop
        // going. With A and B requested and A needing C, the list grows from A to C A to B C A.
        relevant.prepend(name);
        stack.append(Frame { nestedAliases(alias), 0 });
    }
    return relevant;
}

} // namespace

QList<ComponentAlias *> PackageManagerCorePrivate::componentAliases()
{
    if (m_aliases && m_aliasFinder)
        return m_aliasFinder->aliases();

    m_aliases = false;
    m_aliasFinder = std::make_unique<AliasFinder>(m_core);
    m_aliasFinder->setAliasSources(m_aliasSources);
    if (!m_aliasFinder->run()) {
        qCDebug(lcDeveloperBuild) << "No component aliases found.";
        return QList<ComponentAlias *>();
    }
    m_aliases = true;
    return m_aliasFinder->aliases();
}

bool PackageManagerCorePrivate::buildComponentAliases()
{
    if (!m_core->isCommandLineInstance())
        return true;

    const QList<ComponentAlias *> found = componentAliases();
    // A second build replaces the copies of the first one.
    const QList<ComponentAlias *> previous = m_componentAliases.values();
    m_componentAliases.clear();
    if (!previous.isEmpty())
        m_installerCalculator.reset(); // it may have resolved the old copies
    qDeleteAll(previous);
    for (const ComponentAlias *alias : found) {
        auto *copy = new ComponentAlias(m_core);
        const QStringList keys = alias->keys();
        for (const QString &key : keys)
            copy->setValue(key, alias->value(key));
        m_componentAliases.insert(alias->name(), copy);
    }
    if (found.isEmpty() || isPackageViewer())
        return true;

    storeCheckState();

    const QStringList relevant = collectRelevantAliases(m_componentsToBeInstalled,
        m_componentAliases);
    Graph<QString> graph;
    QList<ComponentAlias *> toSolve;
    for (const QString &name : relevant) {
        ComponentAlias *alias = m_componentAliases.value(name);
        graph.addNode(name);
        graph.addEdges(name, nestedAliases(alias));
        // An alias that shares its name with a component is marked unstable and not selected here,
        // yet it is still handed to solve() below.
        if (m_core->componentByName(PackageManagerCore::checkableName(name))) {
            alias->setUnstable(ComponentAlias::ComponentNameConfict,
                PackageManagerCore::tr("Alias declares name that conflicts with an existing "
                    "component \"%1\"").arg(name));
        } else {
            alias->setSelected(true);
        }
        if (!toSolve.contains(alias))
            toSolve.append(alias);
    }

    const QStringList sorted = graph.sort();
    if (graph.hasCycle()) {
        const QString error = PackageManagerCore::tr("Cyclic dependency between aliases "
            "\"%1\" and \"%2\" detected.").arg(graph.cyclicNodes().first,
            graph.cyclicNodes().second);
        failWithErrorBox(PackageManagerCore::tr("Unresolved component aliases"), error);
        return false;
    }
    for (const QString &name : sorted) {
        // nestedAliases() does not filter its names, so the graph can be given one that has no
        // copy.
        if (ComponentAlias *alias = m_componentAliases.value(name)) {
            alias->components();
            alias->aliases();
        }
    }

    // Starts from a new calculator, so that nothing resolved by an earlier one mixes into this
    // check.
    m_installerCalculator = std::make_unique<InstallerCalculator>(m_core,
        m_autoDependencyComponentHash);
    if (!m_installerCalculator->solve(toSolve)) {
        const QString error = m_installerCalculator->error();
        failWithErrorBox(PackageManagerCore::tr("Unresolved component aliases"), error);
        return false;
    }
    for (ComponentAlias *alias : std::as_const(m_componentAliases))
        alias->setSelected(false);
    restoreCheckState();
    return true;
}

} // namespace Tessel
