/*
 * Tests how the core works out what to install and remove, the reasons it gives, and its queries
 * about dependencies between components. Most tests build a ComponentGraph from short text entries
 * such as "A deps=B checked" or "B installed=1.0 local=A", run one calculation or query and
 * compare the names joined by commas, so order and duplicates count. Results such as the install
 * list and the reasons are filled in by recalculateAllComponents(), which has to run before they
 * are read; until then they are empty.
 */
#include "componentgraph.h"

#include "componentalias.h"
#include "componentmodelhelper.h"
#include "consoleutils.h"
#include "settings.h"

#include <QtTest/QtTest>

using namespace Tessel;

// Lets the mode be used as a column type, since test data is stored through the meta-type system.
Q_DECLARE_METATYPE(ComponentGraph::Mode)

namespace {

// Reason texts as the core produces them without a translation; the comparisons below need them to
// match character by character.
const QString scSelected = QStringLiteral("Selected components without dependencies:");
const QString scResolved = QStringLiteral("Components that have resolved dependencies:");
const QString scDeselected = QStringLiteral("Deselected Components:");
const QString scReplaced = QStringLiteral("Components replaced by \"%1\":");

// For lists that already hold names; { "A", "C", "C" } becomes "A,C,C". Components go through
// ComponentGraph::names() instead.
QString names(const QStringList &list)
{
    return list.join(QLatin1Char(','));
}

// The calculation signals in the order the core sends them.
struct SignalLog
{
    // The connected functions keep a pointer to this object, so it must stay in place, uncopied,
    // for as long as the core can send these signals.
    explicit SignalLog(PackageManagerCore *core)
    {
        // Returns a slot that appends the given name, so one lambda serves the four connections.
        const auto log = [this](const char *name) { return [this, name] { seen.append(name); }; };
        QObject::connect(core, &PackageManagerCore::aboutCalculateComponentsToInstall, core,
            log("aboutInstall"));
        QObject::connect(core, &PackageManagerCore::finishedCalculateComponentsToInstall, core,
            log("finishedInstall"));
        QObject::connect(core, &PackageManagerCore::aboutCalculateComponentsToUninstall, core,
            log("aboutUninstall"));
        QObject::connect(core, &PackageManagerCore::finishedCalculateComponentsToUninstall, core,
            log("finishedUninstall"));
    }
    QStringList seen;
};

} // namespace

class tst_Calculation : public QObject
{
    Q_OBJECT

private slots:
    void recalculate_data()
    {
        QTest::addColumn<ComponentGraph::Mode>("mode");
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("signalOrder");
        QTest::addColumn<QString>("toInstall");
        QTest::addColumn<QString>("toUninstall");
        // name=install action (0 Install, 1 Uninstall, 2 KeepInstalled, 3 KeepUninstalled)
        QTest::addColumn<QStringList>("actions");

        // A full run finishes the install side before it starts on the removal side.
        const QStringList both{ "aboutInstall", "finishedInstall", "aboutUninstall",
            "finishedUninstall" };
        const QStringList installOnly{ "aboutInstall", "finishedInstall" };

        // Components that are neither installed nor checked end as KeepUninstalled.
        QTest::newRow("installer, nothing selected") << ComponentGraph::Installer
            << QStringList{ "A", "B" } << true << installOnly << "" << ""
            << QStringList{ "A=3", "B=3" };
        // B is not checked but comes along for A, and comes first because A needs it. The removal
        // signals are missing in this mode.
        QTest::newRow("installer never removes") << ComponentGraph::Installer
            << QStringList{ "A deps=B checked", "B" } << true << installOnly << "B,A" << ""
            << QStringList{ "A=0", "B=0" };
        // Covers the three changes of state: A is new and checked, B is installed but no longer
        // checked, C is installed and still checked.
        QTest::newRow("package manager, both sides") << ComponentGraph::PackageManager
            << QStringList{ "A checked", "B installed=1.0", "C installed=1.0 checked" } << true
            << both << "A" << "B" << QStringList{ "A=0", "B=1", "C=2" };
        // The removal of B is not worked out once the install side failed.
        QTest::newRow("failed install stops") << ComponentGraph::PackageManager
            << QStringList{ "A deps=Z checked", "B installed=1.0" } << false << installOnly
            << "" << "" << QStringList{ "A=3", "B=2" };
    }

    void recalculate()
    {
        QFETCH(ComponentGraph::Mode, mode);
        QFETCH(QStringList, graph);
        QFETCH(bool, success);
        QFETCH(QStringList, signalOrder);
        QFETCH(QString, toInstall);
        QFETCH(QString, toUninstall);
        QFETCH(QStringList, actions);

        ComponentGraph g(mode, graph);
        // Set explicitly so that the rows do not depend on the default of this setting.
        g.core->settings().setAllowUnstableComponents(false);
        SignalLog log(g.core.get());
        QCOMPARE(g.core->recalculateAllComponents(), success);
        QCOMPARE(log.seen, signalOrder);
        // After a failure the content of the install list is left open; only the error text and
        // the actions are checked.
        if (success)
            QCOMPARE(ComponentGraph::names(g.core->orderedComponentsToInstall()), toInstall);
        // Also holds after a failed install side, where the removal was never calculated and the
        // list is empty.
        QCOMPARE(ComponentGraph::names(g.core->componentsToUninstall()), toUninstall);
        QVERIFY(g.core->componentsToUninstallError().isEmpty());
        // An error text is present exactly when the calculation failed.
        QCOMPARE(g.core->componentsToInstallError().isEmpty(), success);
        for (const QString &action : std::as_const(actions)) {
            // "B=2" gives the name B and the number 2, which is compared with the numeric value of
            // the action.
            const QString name = action.section(QLatin1Char('='), 0, 0);
            QCOMPARE(int(g[name]->installAction()), action.section(QLatin1Char('='), 1).toInt());
        }
    }

    void freshCalculatorsAnswerEmpty()
    {
        ComponentGraph g(ComponentGraph::PackageManager, { "A checked", "B installed=1.0" });
        // The graph has work on both sides, A to install and B to remove, but no calculation has
        // run, so each query has to answer empty instead of working it out or failing.
        QVERIFY(g.core->orderedComponentsToInstall().isEmpty());
        QVERIFY(g.core->componentsToInstallNames().isEmpty());
        QVERIFY(g.core->componentsToInstallError().isEmpty());
        QVERIFY(g.core->componentsToUninstall().isEmpty());
        QVERIFY(g.core->componentsToUninstallNames().isEmpty());
        QVERIFY(g.core->componentsToUninstallError().isEmpty());
        QCOMPARE(g.core->componentResolveReasons(), QString());
    }

    void resolveReasons_data()
    {
        QTest::addColumn<ComponentGraph::Mode>("mode");
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QString>("html");

        // For the reason R and the items A and B this gives "<h3>R</h3><ul><li> A </li><li> B
        // </li></ul>". The spaces around the items are part of the expected text.
        const auto section = [](const QString &reason, const QStringList &items) {
            QString html = QStringLiteral("<h3>%1</h3><ul>").arg(reason);
            for (const QString &item : items)
                html += QStringLiteral("<li> %1 </li>").arg(item);
            return html + QLatin1String("</ul>");
        };
        // The quotes are already escaped because the result is compared as HTML. In the row with C
        // and D, D is added for C after A and B are resolved, which splits the "resolved"
        // components into two sections.
        const QString dependencyOf = QStringLiteral("Components added as dependency for &quot;%1&quot;:");

        QTest::newRow("nothing to do") << ComponentGraph::Installer << QStringList{ "A", "B" }
            << QString();
        // I is installed, so A and B resolve without adding anything.
        QTest::newRow("equal reasons apart are separate sections")
            << ComponentGraph::PackageManager
            << QStringList{ "I installed=1.0 checked", "A deps=I checked", "B deps=I checked",
                   "C deps=D checked", "D" }
            << section(scResolved, { "A", "B" }) + section(dependencyOf.arg("C"), { "D" })
                + section(scResolved, { "C" });
        // Groups in string order: "Components ..." before "Deselected ...",
        // the names of a group in removal order; removal before installation.
        QTest::newRow("removal groups, then installation") << ComponentGraph::PackageManager
            << QStringList{ "Y installed=1.0", "X installed=1.0", "P installed=1.0 local=X checked",
                   "N checked" }
            << QStringLiteral("<h3>Components about to be removed:</h3><ul>"
                              "<h4>Components dependency &quot;X&quot; removed:</h4><ul><li> P </li></ul>"
                              "<h4>Deselected Components:</h4><ul><li> Y </li><li> X </li></ul></ul>")
                + section(scSelected, { "N" });
        // B is installed and unchecked, but its removal does not appear because the install side
        // failed on the unknown Z.
        QTest::newRow("install failure alone") << ComponentGraph::PackageManager
            << QStringList{ "A deps=Z checked", "B installed=1.0" }
            << QStringLiteral("<h2><font color=\"red\">Cannot resolve all dependencies.</font></h2>"
                              "<ul><li> Cannot find missing dependency &quot;Z&quot; for "
                              "&quot;A&quot;. </li></ul>");
        // A is deselected, and B, which is essential, needs it, so the removal cannot be resolved.
        // N is still to be installed, yet the result holds the error alone.
        QTest::newRow("uninstall failure alone") << ComponentGraph::PackageManager
            << QStringList{ "A installed=1.0", "B installed=1.0 local=A essential checked",
                   "N checked" }
            << QStringLiteral("<h2><font color=\"red\">Cannot resolve components to uninstall."
                              "</font></h2><ul><li> Impossible dependency resolution detected. "
                              "Forced install component &quot;B&quot; would be uninstalled because "
                              "its dependency &quot;A&quot; is marked for uninstallation with "
                              "reason: &quot;Deselected Components:&quot;. </li></ul>");
        // The markup in the name A and the ampersand in B&C have to be escaped both in a heading
        // and in a list item, otherwise they would be read as HTML.
        QTest::newRow("repository names are escaped") << ComponentGraph::Installer
            << QStringList{ "<i>A</i> deps=B&C checked", "B&C" }
            << section(dependencyOf.arg("&lt;i&gt;A&lt;/i&gt;"), { "B&amp;C" })
                + section(scResolved, { "&lt;i&gt;A&lt;/i&gt;" });
    }

    void resolveReasons()
    {
        QFETCH(ComponentGraph::Mode, mode);
        QFETCH(QStringList, graph);
        QFETCH(QString, html);

        ComponentGraph g(mode, graph);
        g.core->settings().setAllowUnstableComponents(false);
        // The return value is not checked because some rows are meant to fail; the HTML shows
        // which side did.
        g.core->recalculateAllComponents();
        QCOMPARE(g.core->componentResolveReasons(), html);
        // The plain text written to the log reads the names as they are.
        const QString text = htmlToString(html);
        // For "<i>A</i>" the HTML holds the escaped form, and the conversion has to give back the
        // name the component really has.
        for (const Component *component : g.core->orderedComponentsToInstall()) {
            // With an uninstall error the text has no install section, so a component such as N in
            // that row need not be named.
            if (g.core->componentsToUninstallError().isEmpty())
                QVERIFY2(text.contains(component->name()), qPrintable(text));
        }
    }

    void replacedComponents_data()
    {
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QString>("toUninstall");
        QTest::addColumn<QString>("oldReason");

        // Old is checked, but the arrival of New removes it all the same.
        QTest::newRow("replacing one comes") << QStringList{ "New checked", "Old installed=1.0 checked" }
            << "Old" << scReplaced.arg("New");
        // New is not checked, so Old stays. The reason asked for a component that is not being
        // removed is then the general "deselected" text.
        QTest::newRow("replacing one stays away") << QStringList{ "New", "Old installed=1.0 checked" }
            << "" << scDeselected;
        // Both reasons would fit Old here, and the replacement is the one reported.
        QTest::newRow("replaced and deselected") << QStringList{ "New checked", "Old installed=1.0" }
            << "Old" << scReplaced.arg("New");
    }

    void replacedComponents()
    {
        QFETCH(QStringList, graph);
        QFETCH(QString, toUninstall);
        QFETCH(QString, oldReason);

        ComponentGraph g(ComponentGraph::PackageManager, graph);
        PackageManagerCore::Data data;
        // The table leads from the replacing component to the names it replaces.
        data.replacements.insert(g["New"], { QStringLiteral("Old") });
        // Has to come before the calculation, which uses the stored replacements to decide about
        // Old.
        g.core->storeReplacedComponents(g.byName, data);
        // Old is listed as soon as the table is stored, whether or not New is selected.
        QCOMPARE(ComponentGraph::names(g.core->components(PackageManagerCore::ReplacementComponents)),
            "Old");

        QVERIFY(g.core->recalculateAllComponents());
        QCOMPARE(ComponentGraph::names(g.core->componentsToUninstall()), toUninstall);
        QCOMPARE(g.core->uninstallReason(g["Old"]), oldReason);
        // An empty removal list means that Old must have been kept.
        QCOMPARE(g["Old"]->installAction(), toUninstall.isEmpty()
                ? ComponentModelHelper::KeepInstalled : ComponentModelHelper::Uninstall);
    }

    void marked_data()
    {
        QTest::addColumn<ComponentGraph::Mode>("mode");
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("aliases");

        // P.c is checked and its parent P is not, and P is not added to the list on behalf of its
        // child.
        QTest::newRow("installer") << ComponentGraph::Installer
            << QStringList{ "A checked", "B", "P", "P.c parent=P checked" } << "A,P.c" << "a1";
        // Whatever is to be present after the run: new and kept components.
        QTest::newRow("package manager") << ComponentGraph::PackageManager
            << QStringList{ "A checked", "B installed=1.0 checked", "C installed=1.0", "D" }
            << "A,B" << "a1";
        // The alias a1 is selected in this row too, but the updater does not report it.
        QTest::newRow("updater ignores aliases") << ComponentGraph::Updater
            << QStringList{ "A installed=1.0 checked", "B installed=1.0" } << "A" << "";
    }

    void marked()
    {
        QFETCH(ComponentGraph::Mode, mode);
        QFETCH(QStringList, graph);
        QFETCH(QString, components);
        QFETCH(QString, aliases);

        ComponentGraph g(mode, graph);
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        // The graph entries describe components only, so the aliases go straight into the table of
        // the core. Only a1 is selected, so a2 must not turn up in any row.
        for (const QString &name : { QStringLiteral("a1"), QStringLiteral("a2") }) {
            auto *alias = new ComponentAlias(g.core.get());
            alias->setValue(QStringLiteral("Name"), name);
            alias->setSelected(name == QLatin1String("a1"));
            d->componentAliasTable().insert(name, alias);
        }
        QCOMPARE(ComponentGraph::names(g.core->componentsMarkedForInstallation()), components);
        QStringList marked;
        for (const ComponentAlias *alias : g.core->aliasesMarkedForInstallation())
            marked.append(alias->name());
        QCOMPARE(names(marked), aliases);
    }

    void dependees_data()
    {
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QString>("dependees");

        // A has a dependency, but not on T.
        QTest::newRow("nothing depends") << QStringList{ "T", "A deps=B", "B" } << "";
        // T counts as version 1.0. That satisfies A, which names no version, and B with >=1.0; it
        // fails C, which wants 2.0, and D, which wants more than 1.0. The unrelated X in the list
        // of B does not matter.
        QTest::newRow("version requirements") << QStringList{ "T", "A deps=T",
            "B deps=X,T:>=1.0", "C deps=T:2.0", "D deps=T->1.0" } << "A,B";
        // Both entries of A match T, and each match adds A once, so callers can see the same
        // component twice.
        QTest::newRow("named twice, listed twice") << QStringList{ "T", "A deps=T,T:1.0" } << "A,A";
        // The search reaches children as well as top-level components; P itself does not depend on
        // T.
        QTest::newRow("descendants count") << QStringList{ "T", "P", "P.c parent=P deps=T" } << "P.c";
    }

    void dependees()
    {
        QFETCH(QStringList, graph);
        QFETCH(QString, dependees);

        ComponentGraph g(ComponentGraph::Installer, graph);
        QCOMPARE(ComponentGraph::names(g.core->dependees(g["T"])), dependees);
        // A null component gives an empty list.
        QVERIFY(g.core->dependees(nullptr).isEmpty());
    }

    void dependencyForRequested_data()
    {
        QTest::addColumn<ComponentGraph::Mode>("mode");
        QTest::addColumn<bool>("uninstaller");
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<bool>("result");

        const auto installer = ComponentGraph::Installer;
        const auto manager = ComponentGraph::PackageManager;
        const auto updater = ComponentGraph::Updater;

        // A is being added and needs T, yet an installer answers false whatever is selected.
        QTest::newRow("installer") << installer << false << QStringList{ "A deps=T checked", "T" }
            << false;
        // The same graph as in the row "being added"; only the switch to uninstaller turns the
        // answer to false.
        QTest::newRow("uninstaller") << manager << true << QStringList{ "A deps=T checked", "T" }
            << false;
        QTest::newRow("being added") << manager << false << QStringList{ "A deps=T checked", "T" }
            << true;
        QTest::newRow("not selected") << manager << false << QStringList{ "A deps=T", "T" } << false;
        // A is checked but already installed, so for the package manager nothing about it is
        // requested.
        QTest::newRow("installed, kept") << manager << false
            << QStringList{ "A deps=T installed=1.0 checked", "T" } << false;
        // A is being added but wants version 2.0, which T does not meet, so T does not count as
        // its dependency.
        QTest::newRow("version not met") << manager << false
            << QStringList{ "A deps=T:2.0 checked", "T" } << false;
        // In the updater, checking an installed component requests its update, so here A counts
        // although the package manager row with an installed A does not.
        QTest::newRow("update requested") << updater << false
            << QStringList{ "A deps=T installed=1.0 checked", "T installed=1.0" } << true;
        // A component that is not installed has nothing to update, so being checked is not enough.
        QTest::newRow("updater, not installed") << updater << false
            << QStringList{ "A deps=T checked", "T installed=1.0" } << false;
    }

    void dependencyForRequested()
    {
        QFETCH(ComponentGraph::Mode, mode);
        QFETCH(bool, uninstaller);
        QFETCH(QStringList, graph);
        QFETCH(bool, result);

        ComponentGraph g(mode, graph);
        // Called after the graph is built as a package manager, so it overrides the mode of the
        // row.
        if (uninstaller)
            g.core->setUninstaller();
        QCOMPARE(g.core->isDependencyForRequestedComponent(g["T"]), result);
        QVERIFY(!g.core->isDependencyForRequestedComponent(nullptr));
    }

    void localDependencies()
    {
        // C is entered before A to show that the result follows the names and not the order of
        // entry. Both entries of C match T 1.0, while B wants at least 2.0 and is left out.
        ComponentGraph g(ComponentGraph::PackageManager, { "T installed=1.0",
            "C installed=1.0 local=T,T:1.0", "B installed=1.0 local=T:>=2.0",
            "A installed=1.0 local=X,T", "N local=T" });
        // By package name, once for every matching entry; N is not installed.
        QCOMPARE(names(g.core->localDependenciesToComponent(g["T"])), "A,C,C");
        // A depends on others, but nothing depends on A.
        QVERIFY(g.core->localDependenciesToComponent(g["A"]).isEmpty());
        QVERIFY(g.core->localDependenciesToComponent(nullptr).isEmpty());
    }

    void dependencyTables()
    {
        // The tables work on names alone, so no component has to exist.
        ComponentGraph g(ComponentGraph::Installer, {});
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        // The second argument holds the previous dependencies of the component and the third the
        // new ones. This call files A under X and Y.
        g.core->createAutoDependencyHash("A", QString(), "X,Y");
        g.core->createAutoDependencyHash("B", QString(), "Y");
        // A leaves X and Y, then is added to Y and Z. X loses its only entry and disappears, A now
        // stands behind B under Y, and the doubled Z files A just once.
        g.core->createAutoDependencyHash("A", "X,Y", "Y,Z,Z");
        // Y and Z remain.
        QCOMPARE(d->autoDependencyComponentHash().keys().size(), 2);
        QCOMPARE(d->autoDependencyComponentHash().value("Y"), QStringList({ "B", "A" }));
        QCOMPARE(d->autoDependencyComponentHash().value("Z"), QStringList{ "A" });

        // The empty entry between the commas is skipped, and Y:1.0 is kept as a key together with
        // its version.
        g.core->createLocalDependencyHash("A", "X,,Y:1.0");
        g.core->createLocalDependencyHash("B", "X");
        // A is already filed under X, so this adds nothing; X still lists A and B once each.
        g.core->createLocalDependencyHash("A", "X");
        QCOMPARE(d->localDependencyComponentHash().value("X"), QStringList({ "A", "B" }));
        QCOMPARE(d->localDependencyComponentHash().value("Y:1.0"), QStringList{ "A" });
        // The keys are X and Y:1.0, with none for the empty entry.
        QCOMPARE(d->localDependencyComponentHash().size(), 2);
    }
};

QTEST_MAIN(tst_Calculation)

#include "tst_calculation.moc"
