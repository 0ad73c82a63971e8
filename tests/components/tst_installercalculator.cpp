/*
 * Checks which components get installed, in which order and for what stated reason. ComponentGraph
 * builds a core from lines of text that start with a component's name, followed by words for its
 * dependencies, versions and state. Most cases go through calculateComponentsToInstall() on the
 * core; others drive an InstallerCalculator directly, to pass the same component twice or to solve
 * aliases. A calculator keeps its results between calls to solve(), so independent cases need a
 * new one. Orders, reasons and errors are compared as text.
 */
#include "componentgraph.h"

#include "componentalias.h"
#include "componentmodel.h"
#include "installercalculator.h"
#include "settings.h"

#include <QtTest/QtTest>

using namespace Tessel;

// QTest::addColumn() and QFETCH need the type registered with Qt's meta-type system. The macro has
// to stand at global scope, before their first use.
Q_DECLARE_METATYPE(ComponentGraph::Mode)

static const QString scDependencyFor = QStringLiteral("Components added as dependency for \"%1\":");
// These texts are compared in full with what the core returns, so a change of wording there has to
// be repeated here.
static const QString scResolved = QStringLiteral("Components that have resolved dependencies:");
static const QString scSelected = QStringLiteral("Selected components without dependencies:");
static const QString scAutomatic = QStringLiteral("Components added as automatic dependencies:");

class tst_InstallerCalculator : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a graph, the expected outcome and, in "order", the result as names joined by
    // commas. Rows that expect failure leave the order empty.
    void solve_data()
    {
        QTest::addColumn<ComponentGraph::Mode>("mode");
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("order");
        // name=reason text, for the components whose reason is checked
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("error");

        const auto installer = ComponentGraph::Installer;
        const auto manager = ComponentGraph::PackageManager;
        const auto updater = ComponentGraph::Updater;

        // Selecting nothing is a success with an empty result, not an error.
        QTest::newRow("nothing selected") << installer << QStringList{ "A", "B" }
            << true << "" << QStringList() << "";
        // A needs B and B needs D, so D is added first and A last. A reason names the direct
        // dependant: D was added for "B", not for the selected "A".
        QTest::newRow("chain, dependencies first")
            << installer << QStringList{ "A deps=B checked", "B deps=D", "D" } << true << "D,B,A"
            << QStringList{ "D=" + scDependencyFor.arg("B"), "B=" + scDependencyFor.arg("A"),
                   "A=" + scResolved } << "";
        // Selected components without dependencies are taken first. B therefore counts as
        // selected, not as a dependency of A, although A comes first in the graph.
        QTest::newRow("selected without dependencies first")
            << installer << QStringList{ "A deps=B checked", "B checked" } << true << "B,A"
            << QStringList{ "B=" + scSelected, "A=" + scResolved } << "";
        // C is reached first as a dependency of A. When B asks for it too, it is already in, so it
        // is neither added again nor given a new reason.
        QTest::newRow("shared dependency joins once")
            << installer << QStringList{ "A deps=C,B checked", "B deps=C checked", "C" } << true
            << "C,B,A" << QStringList{ "C=" + scDependencyFor.arg("A") } << "";
        // The installed B meets the dependency and stays out of the result. The reason reported
        // for it is the default for components that were never recorded.
        QTest::newRow("installed dependency not walked")
            << manager << QStringList{ "A deps=B checked", "B installed=1.0 checked" } << true
            << "A" << QStringList{ "B=" + scSelected } << "";
        // B is installed as 1.0 but 2.0 is required, so it is added again in the available
        // version, which fits.
        QTest::newRow("installed dependency too old")
            << manager << QStringList{ "A deps=B:2.0 checked", "B version=2.0 installed=1.0 checked" }
            << true << "B,A" << QStringList{ "B=" + scDependencyFor.arg("A") } << "";
        // The same with a hyphen as separator: "B->=2.0" means B with ">=2.0". Installed 1.0
        // fails, available 2.1 fits.
        QTest::newRow("installed dependency below minimum")
            << manager << QStringList{ "A deps=B->=2.0 checked", "B version=2.1 installed=1.0 checked" }
            << true << "B,A" << QStringList() << "";
        // Installed 1.0 is below 2.0 and meets the condition, so B is left alone although 1.5 is
        // available.
        QTest::newRow("installed dependency meets an upper bound")
            << manager << QStringList{ "A deps=B:<2.0 checked", "B version=1.5 installed=1.0 checked" }
            << true << "A" << QStringList() << "";
        // Installed 2.5 breaks "<2.0" while the available 1.5 keeps it. B is added, which replaces
        // a newer version by an older one.
        QTest::newRow("installed dependency above an upper bound")
            << manager << QStringList{ "A deps=B:<2.0 checked", "B version=1.5 installed=2.5 checked" }
            << true << "B,A" << QStringList() << "";
        // The 2.0 required of B must not be applied to the next entry. D has no version condition,
        // so its installed 1.0 is enough and it stays out.
        QTest::newRow("required version stays with its entry")
            << manager << QStringList{ "A deps=B:2.0,D checked", "B version=2.0 installed=1.0 checked",
                   "D installed=1.0 update checked" }
            << true << "B,A" << QStringList() << "";
        // A hyphen separates name and version just as a colon does, so "B-2.0" asks for B in
        // version 2.0.
        QTest::newRow("entry split at a hyphen")
            << installer << QStringList{ "A deps=B-2.0 checked", "B version=2.0" } << true << "B,A"
            << QStringList() << "";
        // B exists but only as 2.0. This is reported like a missing component, with the entry
        // quoted including its version.
        QTest::newRow("entry whose version does not fit")
            << installer << QStringList{ "A deps=B:3.0 checked", "B version=2.0" } << false << ""
            << QStringList() << "Cannot find missing dependency \"B:3.0\" for \"A\".";
        // A was selected, but the reason in the message is the one recorded when B led back to it.
        QTest::newRow("cycle of two")
            << installer << QStringList{ "A deps=B checked", "B deps=A" } << false << ""
            << QStringList()
            << "Recursion detected, component \"A\" already added with reason: "
               "\"Components added as dependency for \"B\":\"";
        // The shortest cycle; the component is named as its own dependant.
        QTest::newRow("depends on itself")
            << installer << QStringList{ "A deps=A checked" } << false << "" << QStringList()
            << "Recursion detected, component \"A\" already added with reason: "
               "\"Components added as dependency for \"A\":\"";
        // The repeated component is B, reached again from D. Its reason was recorded when A first
        // led to it and is not overwritten, so the message names "A".
        QTest::newRow("cycle below the selection")
            << installer << QStringList{ "A deps=B checked", "B deps=C", "C deps=D", "D deps=B" }
            << false << "" << QStringList()
            << "Recursion detected, component \"B\" already added with reason: "
               "\"Components added as dependency for \"A\":\"";
        QTest::newRow("missing dependency")
            << installer << QStringList{ "A deps=Z checked" } << false << "" << QStringList()
            << "Cannot find missing dependency \"Z\" for \"A\".";
        // A dependency that stays out of the result because it is installed is
        // reached from two dependants; that is no cycle.
        QTest::newRow("two dependants of a kept component")
            << manager << QStringList{ "X deps=A checked", "Y deps=A checked",
                   "A deps=B installed=1.0 update checked", "B installed=1.0 update checked" }
            << true << "X,Y" << QStringList() << "";
        // E is not selected itself. It joins because both components in its auto list are in the
        // result.
        QTest::newRow("automatic dependency")
            << installer << QStringList{ "A checked", "B checked", "E auto=A,B" } << true << "A,B,E"
            << QStringList{ "E=" + scAutomatic } << "";
        QTest::newRow("automatic dependency incomplete")
            << installer << QStringList{ "A checked", "B", "E auto=A,B" } << true << "A"
            << QStringList() << "";
        // In the package manager an installed component counts for the auto list as well, though
        // it is not part of the result.
        QTest::newRow("automatic dependency on an installed one")
            << manager << QStringList{ "A checked", "B installed=1.0 checked", "E auto=A,B" }
            << true << "A,E" << QStringList() << "";
        // Automatic dependencies are looked for again after each round of additions: A brings E, E
        // brings F, F brings G. G has a dependency too, but its reason stays the automatic one.
        QTest::newRow("automatic dependencies in a chain")
            << installer << QStringList{ "A checked", "E auto=A", "F auto=E", "G deps=A auto=F" }
            << true << "A,E,F,G" << QStringList{ "G=" + scAutomatic } << "";
        // Updating A pulls in E, although E is installed already and not checked.
        QTest::newRow("updater: update of the trigger requested")
            << updater << QStringList{ "A installed=1.0 checked", "E installed=1.0 auto=A" } << true
            << "A,E" << QStringList{ "A=" + scSelected, "E=" + scAutomatic } << "";
        // In the updater an installed trigger is not enough, it must be updated itself. A is not
        // checked, so E stays out and B is updated alone.
        QTest::newRow("updater: no update of the trigger requested")
            << updater << QStringList{ "A installed=1.0", "B installed=1.0 checked",
                   "E installed=1.0 auto=A" }
            << true << "B" << QStringList() << "";
    }

    void solve()
    {
        QFETCH(ComponentGraph::Mode, mode);
        QFETCH(QStringList, graph);
        QFETCH(bool, success);
        QFETCH(QString, order);
        QFETCH(QStringList, reasons);
        QFETCH(QString, error);

        ComponentGraph g(mode, graph);
        // With unstable components disallowed a missing dependency makes the calculation fail;
        // unstableAllowed() covers the other setting.
        g.core->settings().setAllowUnstableComponents(false);
        QCOMPARE(g.core->calculateComponentsToInstall(), success);
        if (success)
            QCOMPARE(ComponentGraph::names(g.core->orderedComponentsToInstall()), order);
        // Compared in successful rows too, where the text must be empty.
        QCOMPARE(g.core->componentsToInstallError(), error);
        for (const QString &reason : std::as_const(reasons)) {
            // Splits at the first "=": the name stands before it, and the second call takes
            // everything after it.
            const QString name = reason.section(QLatin1Char('='), 0, 0);
            QCOMPARE(g.core->installReason(g[name]), reason.section(QLatin1Char('='), 1));
        }
    }

    // Whether a repeated component is an error depends on the path it takes through the
    // calculator.
    void duplicatesInOneList()
    {
        ComponentGraph g(ComponentGraph::Installer, { "A", "B", "C deps=B", "I installed=1.0" });
        InstallerCalculator twice(g.core.get(), {});
        // A has no dependencies and is added at once, so its second occurrence is reported as a
        // recursion.
        QVERIFY(!twice.solve(QList<Component *>{ g["A"], g["A"] }));
        QCOMPARE(twice.error(), "Recursion detected, component \"A\" already added with reason: "
            "\"Selected components without dependencies:\"");

        InstallerCalculator withDependencies(g.core.get(), {});
        // C has a dependency and takes the other path, where a component already resolved is
        // skipped. It appears once, after B.
        QVERIFY(withDependencies.solve(QList<Component *>{ g["C"], g["C"] }));
        QCOMPARE(ComponentGraph::names(withDependencies.resolvedComponents()), "B,C");

        g.core->setPackageManager();
        InstallerCalculator installed(g.core.get(), {});
        // An installed component adds nothing to the result, so the second occurrence finds
        // nothing to clash with.
        QVERIFY(installed.solve(QList<Component *>{ g["I"], g["I"] }));
        QVERIFY(installed.resolvedComponents().isEmpty());
    }

    // With unstable components allowed, a missing dependency marks the dependant instead of ending
    // the calculation. The other dependency, B, is still resolved and A is still installed.
    void unstableAllowed()
    {
        ComponentGraph g(ComponentGraph::Installer, { "A deps=Z,B checked", "B" });
        g.core->settings().setAllowUnstableComponents(true);
        QSignalSpy unstable(g.core.get(), &PackageManagerCore::unstableComponentFound);
        QVERIFY(g.core->calculateComponentsToInstall());
        QCOMPARE(ComponentGraph::names(g.core->orderedComponentsToInstall()), "B,A");
        // The error text is kept although the calculation succeeded, so a caller has to go by the
        // return value.
        QCOMPARE(g.core->componentsToInstallError(), "Cannot find missing dependency \"Z\" for \"A\".");
        QVERIFY(g["A"]->isUnstable());
        QVERIFY(!unstable.isEmpty());
        QCOMPARE(unstable.first().at(0).toString(), "MissingDependency");
    }

    void aliases()
    {
        ComponentGraph g(ComponentGraph::Installer, { "X checked", "Y deps=Z", "Z", "W" });
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        ComponentModel *model = g.core->defaultComponentModel();
        model->reset(g.core->components(PackageManagerCore::RootComponents));

        // An alias is entered in the core's table under its name, because "RequiredAliases" refers
        // to other aliases by name.
        auto makeAlias = [&](const QString &name, const QString &components,
                             const QString &aliases = QString()) {
            auto *alias = new ComponentAlias(g.core.get());
            alias->setValue("Name", name);
            alias->setValue("RequiredComponents", components);
            alias->setValue("RequiredAliases", aliases);
            d->componentAliasTable().insert(name, alias);
            return alias;
        };
        ComponentAlias *first = makeAlias("first", "X, Y, Y");
        ComponentAlias *outer = makeAlias("outer", "W", "first");

        // X comes first through the model selection, so only Y (once) and its
        // dependency come from the alias.
        InstallerCalculator calculator(g.core.get(), {});
        QVERIFY(calculator.solve(QList<Component *>{ g["X"] }));
        // The second call adds to the result of the first. The required alias "first" is handled
        // before the components of "outer" itself, so Z and Y come before W.
        QVERIFY2(calculator.solve(QList<ComponentAlias *>{ outer }), qPrintable(calculator.error()));
        QCOMPARE(ComponentGraph::names(calculator.resolvedComponents()), "X,Z,Y,W");
        // The reason names the alias that lists the component, not the outer alias through which
        // it was reached.
        QCOMPARE(calculator.resolutionText(g["Y"]), "Components selected by alias \"first\":");
        QCOMPARE(calculator.resolutionText(g["W"]), "Components selected by alias \"outer\":");
        // Solving an alias also checks its components, a side effect that lasts beyond the
        // calculator.
        QCOMPARE(g["Y"]->checkState(), Qt::Checked);
        QCOMPARE(g["W"]->checkState(), Qt::Checked);

        // "first" was already added by way of "outer", and asking the same calculator for it again
        // is an error.
        QVERIFY(!calculator.solve(QList<ComponentAlias *>{ first }));
        QCOMPARE(calculator.error(), "Recursion detected, component alias \"first\" already added.");

        // The name "ring2" is used before that alias exists. This works because names are looked
        // up when solving.
        ComponentAlias *ring1 = makeAlias("ring1", "Z", "ring2");
        makeAlias("ring2", "Z", "ring1");
        InstallerCalculator cyclic(g.core.get(), {});
        QVERIFY(!cyclic.solve(QList<ComponentAlias *>{ ring1 }));
        QCOMPARE(cyclic.error(), "Cyclic dependency between aliases \"ring2\" and \"ring1\" detected.");

        // W is still checked from the first solve, so the selection adds it.
        first->setSelected(true);
        QVERIFY(g.core->calculateComponentsToInstall());
        QCOMPARE(ComponentGraph::names(g.core->orderedComponentsToInstall()), "X,Z,Y,W");
    }

    void longChains_data()
    {
        QTest::addColumn<bool>("cyclic");
        QTest::newRow("chain") << false;
        QTest::newRow("chain closed to a ring") << true;
    }

    // One chain of 10000 components must be resolved, or its cycle found. A walk with a nested
    // call for each component would go just as deep on the stack.
    void longChains()
    {
        QFETCH(bool, cyclic);
        const int count = 10000;
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            QString line = QStringLiteral("c%1").arg(i);
            // Component i depends on i + 1, and the last one has no dependency unless the ring is
            // to be closed back to c0. Just c0 is checked; the others can come in only as
            // dependencies.
            if (i + 1 < count)
                line += QStringLiteral(" deps=c%1").arg(i + 1);
            else if (cyclic)
                line += QStringLiteral(" deps=c0");
            if (i == 0)
                line += QStringLiteral(" checked");
            lines.append(line);
        }
        ComponentGraph g(ComponentGraph::Installer, lines);
        QCOMPARE(g.core->calculateComponentsToInstall(), !cyclic);
        if (cyclic) {
            // The walk passes through the whole chain before c9999 leads back to c0, hence the two
            // names in the message.
            QCOMPARE(g.core->componentsToInstallError(), "Recursion detected, component \"c0\" already "
                "added with reason: \"Components added as dependency for \"c9999\":\"");
        } else {
            // Dependencies come first, so the order is the reverse of the numbering.
            const QList<Component *> order = g.core->orderedComponentsToInstall();
            QCOMPARE(order.size(), count);
            QCOMPARE(order.first()->name(), "c9999");
            QCOMPARE(order.last()->name(), "c0");
        }
    }
};

// Runs without a GUI application object, so these tests need no display.
QTEST_GUILESS_MAIN(tst_InstallerCalculator)

#include "tst_installercalculator.moc"
