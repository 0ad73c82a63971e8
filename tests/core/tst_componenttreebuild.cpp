/*
 * Fills flat tables of components, lets the engine turn them into a tree, and checks the parents,
 * order, check states and final status that result. Table makes components the engine does not
 * hold yet, for the tests that call buildComponentTree() themselves; ComponentGraph supplies a
 * core with its components for the tests of name lookup, list filters, check state snapshots and
 * clearing. Each test uses its own core, but the message box action, the log verbosity and the
 * no-default switch are shared by the whole process, so a test that changes one of the latter two
 * sets it back. Components that never reach a tree stay with the test to delete.
 */
#include "component.h"
#include "componentmodelhelper.h"
#include "globals.h"
#include "loggingutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"
#include "update.h"

#include "../support/componentgraph.h"
#include "../support/logrecorder.h"

#include <QtCore/QPointer>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// A flat table as the fetchers hand it over: "name key=value ...", keyed by the
// tree name; the components are not in the engine yet.
struct Table
{
    // The core is the one the table is later built into. Only raw pointers are stored and Table
    // has no destructor, so it never frees the components: after a successful build they belong to
    // the engine, and after a refused one the test must delete them.
    explicit Table(PackageManagerCore *core, const QStringList &lines)
    {
        for (const QString &line : lines) {
            // Values cannot contain a space, since the line is split there. A line needs at least
            // a name, because first() is called on the words without a check for an empty list.
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            auto *component = new Component(core);
            component->setValue(QStringLiteral("Name"), words.first());
            // These two values are set before the words of the line are read, so a line can
            // override them with its own Version or Checkable.
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            component->setValue(QStringLiteral("Checkable"), QStringLiteral("true"));
            for (const QString &word : words.mid(1)) {
                // The key is the part before the first equals sign and the value is everything
                // after it, further equals signs included: "k=a=b" gives k and "a=b".
                const QString key = word.section(QLatin1Char('='), 0, 0);
                const QString value = word.section(QLatin1Char('='), 1);
                // The word "installed" switches a state rather than storing a value, so whatever
                // follows its equals sign is ignored.
                if (key == QLatin1String("installed"))
                    component->setInstalled();
                else
                    component->setValue(key, value);
            }
            hash.insert(component->treeName(), component);
        }
    }
    QHash<QString, Component *> hash;
};

// Keyed by name, so that a test can ask for the state of a single component whatever the order of
// the hash.
QMap<QString, Qt::CheckState> checkStates(const QHash<QString, Component *> &hash)
{
    QMap<QString, Qt::CheckState> states;
    for (const Component *component : hash)
        states.insert(component->name(), component->checkState());
    return states;
}

} // namespace

class tst_ComponentTreeBuild : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Message boxes are rejected by default from here on, so a build
    // that fails with a box, as in failedTrialSolveRestoresStates(), does not wait for a user.
    void initTestCase()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void lookup_data()
    {
        // An empty "found" means that the lookup must return no component. The rows are resolved
        // against the graph in lookup(), where A has version 2.0 and B has version 1.0-beta.
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("found");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("version only") << ":1.0" << QString();
        QTest::newRow("plain") << "A" << "A";
        QTest::newRow("colon, any version") << "A:" << "A";
        QTest::newRow("exact version") << "A:2.0" << "A";
        QTest::newRow("other version") << "A:2.1" << QString();
        QTest::newRow("at least") << "A:>=2.0" << "A";
        QTest::newRow("above") << "A:>2.0" << QString();
        // A dash can also start the requirement: this asks for A at 1.9 or later, which 2.0 meets.
        QTest::newRow("dash requirement") << "A->=1.9" << "A";
        QTest::newRow("dash version") << "A-2.0" << "A";
        QTest::newRow("hyphen in a name") << "my-comp" << "my-comp";
        QTest::newRow("hyphen in a name, colon") << "my-comp:" << "my-comp";
        QTest::newRow("hyphen in a name, version") << "my-comp:>=1.0" << "my-comp";
        // The colon ends the name, so the 5 is not taken for a version. Without that mark "-5"
        // would have the same shape as the "-2.0" in "A-2.0".
        QTest::newRow("hyphen then digits in a name") << "qt-5:" << "qt-5";
        // The split happens at the colon, and the later dash stays in the version, so the whole
        // "1.0-beta" is compared.
        QTest::newRow("version with a dash") << "B:1.0-beta" << "B";
        QTest::newRow("replaced component") << "R" << QString();
        QTest::newRow("case counts") << "a" << QString();
    }

    void lookup()
    {
        QFETCH(QString, request);
        QFETCH(QString, found);
        ComponentGraph g(ComponentGraph::Installer, { "A version=2.0", "my-comp", "qt-5",
            "B version=1.0-beta", "P", "C parent=P" });
        // R is entered in the two replacement lists and never added to the tree, so a lookup that
        // also searched the replacements would find it and fail the row.
        auto *replaced = new Component(g.core.get());
        replaced->setValue(QStringLiteral("Name"), QStringLiteral("R"));
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        d->rootDependencyReplacements().append(replaced);
        d->deletedReplacedComponents().append(replaced);

        Component *component = g.core->componentByName(request);
        QCOMPARE(component ? component->name() : QString(), found);
        // The list form answers alike.
        Component *fromList = PackageManagerCore::componentByName(request,
            g.core->components(PackageManagerCore::AllButReplacements));
        QCOMPARE(fromList, component);
    }

    void parsing()
    {
        // Only the names are kept. "B-2.0" loses its version, "my-comp" stays whole because no
        // version follows its hyphen, and the empty request keeps its place in the result.
        QCOMPARE(PackageManagerCore::parseNames({ "A:1.0", "B-2.0", "D", "my-comp", "" }),
            QStringList({ "A", "B", "D", "my-comp", "" }));
        QString name;
        QString version;
        PackageManagerCore::parseNameAndVersion(QStringLiteral("A:1.0-beta"), &name, &version);
        QCOMPARE(name, QStringLiteral("A"));
        QCOMPARE(version, QStringLiteral("1.0-beta"));
        // A name with a hyphen gets a closing colon, which marks where the name ends when it is
        // parsed later. Text that already has a colon, or has no hyphen, comes back unchanged.
        QCOMPARE(PackageManagerCore::checkableName(QStringLiteral("my-comp")),
            QStringLiteral("my-comp:"));
        QCOMPARE(PackageManagerCore::checkableName(QStringLiteral("a:1-0")), QStringLiteral("a:1-0"));
        QCOMPARE(PackageManagerCore::checkableName(QStringLiteral("plain")), QStringLiteral("plain"));
    }

    void componentLists()
    {
        ComponentGraph installer(ComponentGraph::Installer,
            { "tools.a", "x parent=tools.a", "b.tools", "other" });
        // The pattern may match anywhere in a component's own name, so b.tools counts too. The
        // child x is left out although its parent matches.
        QCOMPARE(ComponentGraph::names(installer.core->components(
                     PackageManagerCore::AllComponents, QStringLiteral("tools"))),
            QStringLiteral("tools.a,b.tools"));
        // A lone bracket is not a valid regular expression; the result must be an empty list, not
        // the unfiltered one.
        QVERIFY(installer.core->components(PackageManagerCore::AllComponents,
                                  QStringLiteral("(")).isEmpty());
        QVERIFY(installer.core->components(PackageManagerCore::UpdaterDependencyComponents).isEmpty());
        QCOMPARE(ComponentGraph::names(installer.core->components(
                     PackageManagerCore::DescendantComponents)), QStringLiteral("x"));

        ComponentGraph updater(ComponentGraph::Updater, { "U" });
        // A second component named U joins the updater's dependency list. Both lists then hold
        // that name, which makes the choice of the name cache visible in the last check.
        auto *dependency = new Component(updater.core.get());
        dependency->setValue(QStringLiteral("Name"), QStringLiteral("U"));
        dependency->setValue(QStringLiteral("Version"), QStringLiteral("9.0"));
        PackageManagerCorePrivate::get(updater.core.get())->updaterComponentsDeps()
            .append(dependency);
        QVERIFY(updater.core->components(PackageManagerCore::DescendantComponents).isEmpty());
        // The later list wins in the name cache.
        QCOMPARE(updater.core->componentByName(QStringLiteral("U")), dependency);
    }

    // The first lookup misses and leaves a cache without N. If appending a root did not empty that
    // cache, the second lookup would miss as well.
    void nameCacheEmptiedOnAppend()
    {
        ComponentGraph g(ComponentGraph::Installer, { "A" });
        QVERIFY(!g.core->componentByName(QStringLiteral("N")));
        auto *component = new Component(g.core.get());
        component->setValue(QStringLiteral("Name"), QStringLiteral("N"));
        g.core->appendRootComponent(component);
        QCOMPARE(g.core->componentByName(QStringLiteral("N")), component);
    }

    void treeFromTable()
    {
        PackageManagerCore core;
        core.setInstaller();
        // The table has no "a.b", so "a.b.c" must attach to its nearest existing ancestor, "a".
        // For "x.y" no ancestor exists, and it becomes a root.
        Table table(&core, { "a", "a.b.c", "x.y", "d" });
        auto *d = PackageManagerCorePrivate::get(&core);
        QVERIFY(d->buildComponentTree(table.hash, false));
        QCOMPARE(table.hash.value("a.b.c")->parentComponent(), table.hash.value("a"));
        QVERIFY(!table.hash.value("x.y")->parentComponent());
        // Turned into a set because only membership matters here; rootAndChildOrder() checks the
        // sequence.
        QCOMPARE(ComponentGraph::names(QSet<Component *>(d->rootComponents().cbegin(),
                     d->rootComponents().cend())), QStringLiteral("a,d,x.y"));
    }

    void rootAndChildOrder()
    {
        PackageManagerCore core;
        core.setInstaller();
        // Priorities compare as numbers, the highest first, so q with 10 precedes p with 2. Next,
        // r and s tie at 0 and fall back to the display name, where "B" sorts before "b". Among
        // the children y has 1 and leads, and z and x tie at 0 and follow by their names "a" and
        // "x".
        Table table(&core, { "p SortingPriority=2 DisplayName=p", "q SortingPriority=10 DisplayName=q",
            "r SortingPriority=abc DisplayName=b", "s DisplayName=B", "q.x DisplayName=x",
            "q.y SortingPriority=1 DisplayName=y", "q.z SortingPriority=99999999999 DisplayName=a" });
        auto *d = PackageManagerCorePrivate::get(&core);
        QVERIFY(d->buildComponentTree(table.hash, false));
        QCOMPARE(ComponentGraph::names(d->rootComponents()), QStringLiteral("q,p,s,r"));
        const Component *q = table.hash.value("q");
        QList<Component *> children;
        for (int i = 0; i < q->childCount(); ++i)
            children.append(q->childAt(i));
        // An out-of-range priority counts as 0, as does one that is no number.
        QCOMPARE(ComponentGraph::names(children), QStringLiteral("q.y,q.z,q.x"));
    }

    // An empty table is a valid build and must not be reported as a failure. A status of Canceled
    // set beforehand, on the other hand, makes the build refuse the table.
    void emptyTableAndStoppedStatus()
    {
        PackageManagerCore core;
        core.setInstaller();
        auto *d = PackageManagerCorePrivate::get(&core);
        QHash<QString, Component *> empty;
        QVERIFY(d->buildComponentTree(empty, false));
        QVERIFY(core.status() != PackageManagerCore::Failure);

        Table table(&core, { "a" });
        d->setStatus(PackageManagerCore::Canceled);
        QVERIFY(!d->buildComponentTree(table.hash, false));
        QVERIFY(d->rootComponents().isEmpty());
        // The refused build took none of the components into the tree, so they are still the
        // test's to delete.
        qDeleteAll(table.hash);
    }

    // The column "checked" lists the checked names in sorted order, joined by commas; an empty
    // text means that nothing is checked.
    void initialCheckStates_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("checked");

        QTest::newRow("default, installer") << true << QStringList { "a Default=true", "b" } << "a";
        // Outside the installer the installed state decides: a has the default but is not
        // installed and stays unchecked, while b is checked.
        QTest::newRow("default, maintenance tool")
            << false << QStringList { "a Default=true", "b installed=1" } << "b";
        // A parent's Default is not its own: its check follows its children.
        QTest::newRow("default on a parent") << true
            << QStringList { "p Default=true", "p.c", "p.d" } << "";
        QTest::newRow("default on a child") << true
            << QStringList { "p", "p.c Default=true", "p.d" } << "p.c";
        // The only child of p is installed, so both are checked. Nothing under q is installed, and
        // it stays unchecked.
        QTest::newRow("installed virtual tristate parent") << false
            << QStringList { "p Virtual=true installed=1", "p.c installed=1", "q Virtual=true",
                   "q.c" } << "p,p.c";
    }

    void initialCheckStates()
    {
        QFETCH(bool, installer);
        QFETCH(QStringList, lines);
        QFETCH(QString, checked);
        PackageManagerCore core;
        if (installer)
            core.setInstaller();
        else
            core.setPackageManager();
        Table table(&core, lines);
        auto *d = PackageManagerCorePrivate::get(&core);
        QVERIFY2(d->buildComponentTree(table.hash, false), qPrintable(core.error()));
        QStringList names;
        for (const Component *component : std::as_const(table.hash)) {
            if (component->checkState() == Qt::Checked)
                names.append(component->name());
        }
        // A QHash has no fixed iteration order, so the names are sorted before they are joined and
        // compared.
        names.sort();
        QCOMPARE(names.join(QLatin1Char(',')), checked);
        // The snapshot that storeCheckState() fills must be empty again, or a later restore would
        // bring back old states.
        QVERIFY(d->coreCheckedHash().isEmpty());
    }

    void failedTrialSolveRestoresStates()
    {
        PackageManagerCore core;
        core.setInstaller();
        // With unstable components not allowed, the missing dependency fails the whole build, even
        // though a is not checked by default.
        core.settings().setAllowUnstableComponents(false);
        Table table(&core, { "a Dependencies=<b>missing</b>", "b Default=true" });
        auto *d = PackageManagerCorePrivate::get(&core);
        // The recorder has to exist before the build, since the line checked at the end is logged
        // during it.
        LogRecorder log("orvo.installer.installlog");
        QVERIFY(!d->buildComponentTree(table.hash, false));
        QCOMPARE(core.status(), PackageManagerCore::Failure);
        QVERIFY2(core.error().contains(QLatin1String("<b>missing</b>")), qPrintable(core.error()));
        // The tree stays, with the states the user would have seen.
        QCOMPARE(d->rootComponents().size(), 2);
        const QMap<QString, Qt::CheckState> states = checkStates(table.hash);
        QCOMPARE(states.value("a"), Qt::Unchecked);
        QCOMPARE(states.value("b"), Qt::Checked);
        // The box's line shows the component text as written, not as the box's escaped rich text.
        const QString box = log.lines().filter(QLatin1String("Unresolved dependencies")).value(0);
        QVERIFY2(box.contains(QLatin1String("\"<b>missing</b>\"")) && !box.contains(QLatin1String("&lt;")),
            qPrintable(box));
    }

    void errorWhileBuildingClearsTree()
    {
        PackageManagerCore core;
        core.setUpdater();
        Table table(&core, { "a", "a.b" });
        auto *d = PackageManagerCorePrivate::get(&core);
        // A QPointer becomes null when its object is deleted. The guards are taken before the
        // build so that, after the engine has cleared its tree, deleting through them frees just
        // the survivors; deleting a null pointer does nothing.
        QList<QPointer<Component>> guards;
        for (Component *component : std::as_const(table.hash))
            guards.append(component);
        QVERIFY(!d->buildComponentTree(table.hash, false));
        QCOMPARE(core.status(), PackageManagerCore::Failure);
        QCOMPARE(core.error(), QStringLiteral("Components cannot have children in updater mode."));
        QVERIFY(d->rootComponents().isEmpty());
        // Only the components that reached the tree were the engine's to delete.
        for (const QPointer<Component> &guard : std::as_const(guards))
            delete guard.data();
    }

    void checkerWarningsWhenVeryVerbose()
    {
        PackageManagerCore core;
        core.setInstaller();
        // p carries a default although it has a child, which is what the expected warning is
        // about.
        Table table(&core, { "p Default=true", "p.c" });
        auto *d = PackageManagerCorePrivate::get(&core);
        const LoggingHandler::VerbosityLevel previous = LoggingHandler::instance().verboseLevel();
        // Each call raises the verbosity by one step, so two are needed to reach VeryVerbose from
        // the normal level.
        LoggingHandler::instance().setVerbose(true);
        LoggingHandler::instance().setVerbose(true);
        QCOMPARE(LoggingHandler::instance().verboseLevel(), LoggingHandler::VeryVerbose);
        LogRecorder log("orvo.developer.build");
        // The result is kept and verified only after the loop has lowered the level step by step.
        // A failing QVERIFY returns at once and would leave later tests with verbose logging.
        const bool built = d->buildComponentTree(table.hash, false);
        while (LoggingHandler::instance().verboseLevel() != previous)
            LoggingHandler::instance().setVerbose(false);
        QVERIFY(built);
        QVERIFY2(!log.lines().filter(QLatin1String("while not being a leaf node")).isEmpty(),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    void snapshot()
    {
        ComponentGraph g(ComponentGraph::Installer, { "a checked", "b", "c checked" });
        // c is made unstable and then checked again, so the snapshot is taken while it is checked.
        // The restore must still leave it unchecked, whereas a returns to checked and b to
        // unchecked.
        g["c"]->setUnstable(Component::MissingDependency, QStringLiteral("test"));
        g["c"]->setCheckState(Qt::Checked);
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        d->storeCheckState();
        g["a"]->setCheckState(Qt::Unchecked);
        g["b"]->setCheckState(Qt::Checked);
        g.core->restoreCheckState();
        QCOMPARE(g["a"]->checkState(), Qt::Checked);
        QCOMPARE(g["b"]->checkState(), Qt::Unchecked);
        QCOMPARE(g["c"]->checkState(), Qt::Unchecked);
        // Restoring uses up the snapshot, which is why the second restore below finds nothing to
        // apply.
        QVERIFY(d->coreCheckedHash().isEmpty());
        g["b"]->setCheckState(Qt::Checked);
        d->restoreCheckState(); // no snapshot: nothing changes
        QCOMPARE(g["b"]->checkState(), Qt::Checked);
    }

    void clearingTheTrees()
    {
        ComponentGraph g(ComponentGraph::Updater, { "u" });
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        auto *replaced = new Component(g.core.get());
        // The two entries name the same pair of components in swapped roles. Clearing must free
        // each of them once although each is reachable through both entries, and u through the
        // updater's tree as well.
        d->componentsToReplaceUpdaterMode().insert(QStringLiteral("old"),
            std::make_pair(g["u"], replaced));
        d->componentsToReplaceUpdaterMode().insert(QStringLiteral("u"),
            std::make_pair(replaced, g["u"]));
        QPointer<Component> guardU = g["u"];
        QPointer<Component> guardReplaced = replaced;
        LogRecorder log("orvo.developer.build");
        d->clearUpdaterComponentLists();
        QVERIFY(!guardU && !guardReplaced);
        QCOMPARE(log.lines().filter(QLatin1String("a replacement was already in the list")).size(), 1);
        QVERIFY(d->componentsToReplaceUpdaterMode().isEmpty());

        // Repeated calls must return the same calculator. They also make sure that one exists, so
        // the check after clearing shows that it was really dropped.
        QVERIFY(d->uninstallerCalculator() == d->uninstallerCalculator());
        d->clearAllComponentLists();
        QVERIFY(!d->hasInstallerCalculator() && !d->hasUninstallerCalculator());
    }

    void noDefaultInstallations()
    {
        // The component is a local object declared after the core, so it is destroyed first and
        // the core it refers to outlives it.
        PackageManagerCore core;
        PackageManagerCore::setNoDefaultInstallation(true);
        Component component(&core);
        // The spy counts both assignments. The empty default is neither stored nor signalled, and
        // "true" is stored as "false", so one change is expected in total.
        QSignalSpy changes(&component, &Component::valueChanged);
        component.setValue(QStringLiteral("Default"), QString());
        QVERIFY(!component.variables().contains(QStringLiteral("Default")));
        component.setValue(QStringLiteral("Default"), QStringLiteral("true"));
        // The switch is static and would affect the tests that rely on defaults. It is turned off
        // before the stored value is read, which shows that the value was replaced on assignment
        // and not on reading.
        PackageManagerCore::setNoDefaultInstallation(false);
        QCOMPARE(component.variables().value(QStringLiteral("Default")), QStringLiteral("false"));
        QCOMPARE(changes.size(), 1);
        QVERIFY(!component.isDefault());
    }
};

QTEST_GUILESS_MAIN(tst_ComponentTreeBuild)
#include "tst_componenttreebuild.moc"
