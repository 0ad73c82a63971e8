/*
 * Checks how the engine turns package descriptions into a component tree and what it derives from
 * that tree: replacements, automatic tree names, display versions, operation order, alias tables
 * and pending unstable marks. Tests of the tree build go through Build, which feeds one-line
 * descriptions to updateComponentData and files the results in a hash keyed by tree name. Later
 * engine steps such as storeReplacedComponents and createAutoTreeNames then change that same hash.
 * These tests set the mode and the settings on the core before adding packages, because the
 * outcome depends on both. Tables inside the engine are read through
 * PackageManagerCorePrivate::get.
 */
#include "component.h"
#include "componentalias.h"
#include "errors.h"
#include "graph.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"
#include "update.h"
#include "updateoperation.h"
#include "updatesinfo.h"

#include "../support/componentgraph.h"
#include "../support/logrecorder.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// An operation that does nothing and succeeds at everything. Its number serves as its name, so a
// sorted list can be read back as plain numbers.
struct RecordedOperation : public LumoUpdater::UpdateOperation
{
    RecordedOperation(const QString &component, int number)
        : LumoUpdater::UpdateOperation(nullptr)
    {
        setName(QString::number(number));
        // An empty component name leaves the value unset, which is how a test makes an operation
        // that belongs to no component.
        if (!component.isEmpty())
            setValue(QStringLiteral("component"), component);
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

// Joins the names in list order, so one string comparison checks both the order and that nothing
// was lost or doubled.
QString operationNames(const QList<LumoUpdater::UpdateOperation *> &operations)
{
    QStringList names;
    for (const LumoUpdater::UpdateOperation *operation : operations)
        names.append(operation->name());
    return names.join(QLatin1Char(','));
}

// The components and packages of one tree build that ends in a hash.
struct Build
{
    // The data handed to the engine points at this object's own hash and record table. A copy of a
    // Build would still point into the original and would delete the same objects again, so use it
    // in place.
    explicit Build(PackageManagerCore *core)
        : core(core)
    {
        data.components = &hash;
        data.installedPackages = &installed;
    }
    // Deletes what is still in the hash plus the refused components and the updates. A component
    // the engine has taken out of the hash is not deleted here. The tests declare the core before
    // the Build, so this runs while the core still exists.
    ~Build()
    {
        qDeleteAll(hash);
        qDeleteAll(updates);
        qDeleteAll(rejected);
    }

    // "Name key=value ..."; TreeName=x or TreeName=x+ (children move along).
    bool add(const QString &line)
    {
        // Spaces separate the words, so a value cannot contain one. The first word is the name and
        // has to be there, since first() needs a non-empty list.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        LumoUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Name"), words.first());
        info.data.insert(QStringLiteral("Version"), QStringLiteral("1.0"));
        // Only the first equals sign splits key from value. "TreeName=x.y+" is stored as the pair
        // (x.y, true) and "TreeName=x" as (x, false); any other key keeps its plain text.
        for (const QString &word : words.mid(1)) {
            const QString key = word.section(QLatin1Char('='), 0, 0);
            QString value = word.section(QLatin1Char('='), 1);
            if (key == QLatin1String("TreeName")) {
                const bool move = value.endsWith(QLatin1Char('+'));
                value.remove(QLatin1Char('+'));
                info.data.insert(key, QVariant::fromValue(qMakePair(value, move)));
            } else {
                info.data.insert(key, value);
            }
        }
        // The update has to outlive this call because data.package keeps pointing at it, so it
        // goes into a list that the destructor frees.
        auto *update = new LumoUpdater::Update(PackageSource(), info);
        updates.append(update);
        data.package = update;
        auto *component = new Component(core);
        component->loadDataFromPackage(*update);
        // A refused component never enters the hash. It is kept aside so that it still gets
        // deleted, and the caller learns of it through the return value.
        if (!core->updateComponentData(data, component)) {
            rejected.append(component);
            return false;
        }
        // Read back from the component and not from the line: the engine may have dropped the tree
        // name because of a conflict, and then no entry may be recorded.
        const QString treeName = component->value(QStringLiteral("TreeName"));
        if (!treeName.isEmpty())
            treeNames.insert(component->name(), treeName);
        // The key is the tree name, which falls back to the component name. "a TreeName=x" is
        // filed under x, a plain "a" under a.
        hash.insert(component->treeName(), component);
        return true;
    }

    // Searches the values, because the hash key may be a tree name that differs from the component
    // name. Gives null once the component has left the hash, so fetch a pointer before a step that
    // may remove it.
    Component *named(const QString &name) const
    {
        for (Component *component : hash) {
            if (component->name() == name)
                return component;
        }
        return nullptr;
    }

    // Sorted, because QHash returns its keys in no fixed order and the tests compare one string.
    QString keys() const
    {
        QStringList result = hash.keys();
        result.sort();
        return result.join(QLatin1Char(','));
    }

    PackageManagerCore *core;
    // Tree name to component; the engine changes this table directly.
    QHash<QString, Component *> hash;
    // The local installation record. Fill it before calling add, which lets the engine look into
    // it.
    QMap<QString, LumoUpdater::LocalPackage> installed;
    // Component name to tree name, only for components that kept a tree name of their own; the
    // input for createAutoTreeNames.
    QMap<QString, QString> treeNames;
    PackageManagerCore::Data data;
    QList<LumoUpdater::Update *> updates;
    QList<Component *> rejected;
};

// Test rows carry these values as int, hence the casts in the data functions and the int parameter
// of setMode.
enum Mode { Installer, PackageManager, Updater };

// Returns the full path of the written file. A failed or short write aborts the whole run, so
// callers need no check. The file is closed when the local QFile goes away on return, before the
// caller can read it; the directory object must live as long as the file is needed.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the fixture %s", qPrintable(file.fileName()));
    return file.fileName();
}

// Any value other than the first two selects the updater.
void setMode(PackageManagerCore &core, int mode)
{
    if (mode == Installer)
        core.setInstaller();
    else if (mode == PackageManager)
        core.setPackageManager();
    else
        core.setUpdater();
}

} // namespace

// The class has no fields, so the slots pass nothing to each other through it. A slot with a
// matching _data function runs once per row.
class tst_ComponentTreeData : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. The handler is a single shared instance, so the default
    // answer holds for all of them and no message box waits for a user.
    void initTestCase()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void identifierCollisions_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("keys");

        // The second package wants tree name x, which is taken. With unstable components allowed
        // it falls back to its own name, giving the keys b and x; the next row forbids that and
        // the package is refused.
        QTest::newRow("tree name taken, fallback to the name")
            << true << "x" << "b TreeName=x" << true << "b,x";
        QTest::newRow("tree name taken, unstable not allowed")
            << false << "x" << "b TreeName=x" << false << "x";
        // Here b already sits under the key x, so the second package finds both its tree name and
        // its own name taken. No fallback is left, even with unstable components allowed.
        QTest::newRow("tree name and name taken") << true << "b TreeName=x" << "x TreeName=x"
                                                  << false << "x";
        QTest::newRow("name taken, no tree name") << true << "a" << "a" << false << "a";
    }

    void identifierCollisions()
    {
        QFETCH(bool, allowUnstable);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, registered);
        QFETCH(QString, keys);
        PackageManagerCore core;
        core.setInstaller();
        core.settings().setAllowUnstableComponents(allowUnstable);
        Build build(&core);
        QVERIFY(build.add(first));
        // Started only after the first package is in, so the expected message has to come from the
        // second one.
        LogRecorder log;
        QCOMPARE(build.add(second), registered);
        QCOMPARE(build.keys(), keys);
        QVERIFY(!log.lines().filter(QLatin1String("Cannot register component")).isEmpty());
        auto *d = PackageManagerCorePrivate::get(&core);
        // The only way to be registered in these rows is the fallback to the name. The component
        // then loses its TreeName value and waits in the pending table under its name, with the
        // reason; a refused one leaves no pending entry.
        if (registered) {
            QVERIFY(!build.named("b")->variables().contains(QStringLiteral("TreeName")));
            QCOMPARE(d->pendingUnstableComponents().value("b"),
                std::make_pair(Component::InvalidTreeName,
                    QStringLiteral("Tree name conflicts with an existing indentifier")));
        } else {
            QVERIFY(d->pendingUnstableComponents().isEmpty());
        }
    }

    void repositoryDataAndReplacements()
    {
        PackageManagerCore core;
        core.setInstaller();
        Build build(&core);
        QVERIFY(build.add("a DownloadableArchives=data.7z Replaces=p,_q,,r"));
        Component *a = build.named("a");
        // Without a repository for its metadata: nothing to download, no credentials.
        QVERIFY(a->repositoryUrl().isEmpty());
        QVERIFY(a->downloadableArchives().isEmpty());
        QVERIFY(!a->variables().contains(QStringLiteral("username")));
        QVERIFY(!a->variables().contains(QStringLiteral("password")));
        QVERIFY(!a->isInstalled());

        // Replaced names keep their order and empty parts are dropped: "p,_q,,r" gives three
        // names. A value of only commas gives no table entry at all, not an entry with an empty
        // list.
        build.add("b Replaces=p_,q");
        build.add("c Replaces=,,");
        QCOMPARE(build.data.replacements.value(a), QStringList({ "p", "_q", "r" }));
        QCOMPARE(build.data.replacements.value(build.named("b")), QStringList({ "p_", "q" }));
        QVERIFY(!build.data.replacements.contains(build.named("c")));
    }

    void installedState_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("installedVersion");

        // The record says that a is installed at 0.9. A package manager matches the package's own
        // name only, so n, which replaces a, is not installed there. The updater also tries the
        // replaced names: x is not on record, a is, so n counts as installed at 0.9.
        QTest::newRow("installer ignores the record") << int(Installer) << "a" << false << "";
        QTest::newRow("package manager, installed") << int(PackageManager) << "a" << true << "0.9";
        QTest::newRow("package manager, replaced name installed")
            << int(PackageManager) << "n Replaces=a" << false << "";
        QTest::newRow("updater, replaced name installed")
            << int(Updater) << "n Replaces=x,a" << true << "0.9";
    }

    void installedState()
    {
        QFETCH(int, mode);
        QFETCH(QString, package);
        QFETCH(bool, installed);
        QFETCH(QString, installedVersion);
        PackageManagerCore core;
        setMode(core, mode);
        Build build(&core);
        // The record has to be in place before add, since the installed state is worked out while
        // the component is being registered.
        LumoUpdater::LocalPackage local;
        local.name = QStringLiteral("a");
        local.version = QStringLiteral("0.9");
        local.dependencies = QStringList({ "d1", "d2" });
        build.installed.insert(local.name, local);
        QVERIFY(build.add(package));
        // Only one package was added, so the first entry of the hash is that one.
        Component *component = build.hash.cbegin().value();
        QCOMPARE(component->isInstalled(), installed);
        QCOMPARE(component->value(QStringLiteral("InstalledVersion")), installedVersion);
        // The recorded dependencies come back as one comma-separated value. The engine's table
        // runs the other way, from a dependency to the components that need it, so d2 leads to a.
        if (mode == PackageManager && installed) {
            QCOMPARE(component->value(QStringLiteral("LocalDependencies")), QStringLiteral("d1,d2"));
            auto *d = PackageManagerCorePrivate::get(&core);
            QCOMPARE(d->localDependencyComponentHash().value("d2"), QStringList({ "a" }));
        }
    }

    void storeReplaced_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("replacedBy");

        // r1 and r2 both replace old; old is installed, the replacing ones are not.
        QTest::newRow("installer takes it out") << int(Installer) << "r1,r2" << "first";
        // Outside the installer, old stays in the hash, so the second call finds it again and r2
        // overwrites r1 as its replacement. In the installer the first call has already removed
        // old, the second finds nothing to replace, and r1 remains.
        QTest::newRow("package manager keeps it") << int(PackageManager) << "old,r1,r2" << "last";
        QTest::newRow("updater keeps it") << int(Updater) << "old,r1,r2" << "last";
    }

    void storeReplaced()
    {
        QFETCH(int, mode);
        QFETCH(QString, keys);
        QFETCH(QString, replacedBy);
        PackageManagerCore core;
        setMode(core, mode);
        Build build(&core);
        build.add("old");
        build.add("r1 Replaces=old,gone");
        build.add("r2 Replaces=old");
        // Fetched before the replacements are stored: in installer mode old leaves the hash, and a
        // later search by name would give null.
        Component *old = build.named("old");
        old->setInstalled();
        // Adding the packages put both entries into one hash, whose order is not fixed. They are
        // removed here and handed over one at a time, so the order of the calls decides which
        // comes first.
        build.data.replacements.remove(build.named("r1"));
        build.data.replacements.remove(build.named("r2"));
        // A fixed order of the two replacing entries.
        PackageManagerCore::Data first = build.data;
        // The copied data still points at the same component hash but has its own replacements
        // table, so this entry does not show up in build.data.
        first.replacements.insert(build.named("r1"), { "old", "gone" });
        PackageManagerCore::Data second = build.data;
        second.replacements.insert(build.named("r2"), { "old" });
        LogRecorder log("orvo.developer.build");
        core.storeReplacedComponents(build.hash, first);
        core.storeReplacedComponents(build.hash, second);
        QCOMPARE(build.keys(), keys);
        auto *d = PackageManagerCorePrivate::get(&core);
        const auto pair = d->componentsToReplace().value("old");
        QCOMPARE(pair.second, old);
        QCOMPARE(pair.first, build.named(replacedBy == QLatin1String("first") ? "r1" : "r2"));
        // Only the updater reports a replaced name that has no component. That name is gone,
        // listed once by r1, hence one line; old exists and is not reported.
        QCOMPARE(log.lines().filter(QLatin1String("Does not exist in the repositories anymore"))
                     .size(), mode == Updater ? 1 : 0);
        if (mode == Updater) {
            // The updater tree owns its components, the replaced ones through the table.
            for (Component *component : std::as_const(build.hash))
                core.appendUpdaterComponent(component);
            // Without this the destructor of Build would delete components that the core now owns.
            build.hash.clear();
        }
        if (mode != Installer)
            return;
        // In installer mode old is out of the hash, so Build will not delete it; the engine keeps
        // it in its own list. It is also noted as a replaced component that is not itself a
        // dependency of the remaining tree.
        QCOMPARE(d->deletedReplacedComponents(), QList<Component *>({ old }));
        QCOMPARE(d->rootDependencyReplacements(), QList<Component *>({ old }));
    }

    // A null remote component changes nothing. With a real one the local component takes over its
    // values, its temporary path and its script table. ReleaseDate is missing from the remote
    // side, so it ends up empty instead of keeping the old date.
    void localComponentTakesRemoteData()
    {
        PackageManagerCore core;
        core.setPackageManager();
        Component installed(&core);
        installed.setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        installed.setValue(QStringLiteral("ReleaseDate"), QStringLiteral("2020-01-01"));
        Component remote(&core);
        remote.setLocalTempPath(QStringLiteral("/tmp/meta"));
        remote.setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
        remote.setScriptTable({ { QStringLiteral("installScript"), QStringLiteral("s.qs") } });
        core.updateLocalComponent(&installed, nullptr);
        QCOMPARE(installed.value(QStringLiteral("Version")), QStringLiteral("1.0"));
        core.updateLocalComponent(&installed, &remote);
        QCOMPARE(installed.value(QStringLiteral("Version")), QStringLiteral("2.0"));
        QCOMPARE(installed.value(QStringLiteral("ReleaseDate")), QString());
        QCOMPARE(installed.localTempPath(), QStringLiteral("/tmp/meta"));
        QCOMPARE(installed.scriptTable().value("installScript").toString(), QStringLiteral("s.qs"));
    }

    // The flag in the package text is the trailing plus, which makes children move along; the bool
    // column says whether unstable components are allowed and so decides what a name conflict
    // does. In the last row a.b.c becomes x.b.c through a, and q.c becomes x.b.c through q. Only
    // one can hold that key, so the other is dropped.
    void autoTreeNames_data()
    {
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<QString>("keys");

        QTest::newRow("flag off moves nothing") << QStringList { "a TreeName=x", "a.b" } << false
                                                << "a.b,x";
        // The prefix is matched up to a dot: a.b.c lies below a and becomes x.y.b.c, while ab.c
        // merely starts with the same letter and stays.
        QTest::newRow("flag on") << QStringList { "a TreeName=x.y+", "a.b.c", "ab.c" } << false
                                 << "ab.c,x.y,x.y.b.c";
        // Both a and a.b move their children. The nearest ancestor decides for a.b.c, which gives
        // y.c and not x.b.c.
        QTest::newRow("deeper ancestor wins")
            << QStringList { "a TreeName=x+", "a.b TreeName=y+", "a.b.c" } << false << "x,y,y.c";
        // Having a tree name of its own, a.b is not moved to x.b. It carries no plus, so its child
        // a.b.c looks further up and moves with a to x.b.c.
        QTest::newRow("own tree name kept")
            << QStringList { "a TreeName=x+", "a.b TreeName=z", "a.b.c" } << false << "x,x.b.c,z";
        // Moving a.b would give x.b, which another component already holds. Without unstable
        // components a.b is dropped; the next row allows them and a.b stays under its own name.
        QTest::newRow("conflict drops") << QStringList { "a TreeName=x+", "a.b", "x.b" } << false
                                        << "x,x.b";
        QTest::newRow("conflict kept under its name")
            << QStringList { "a TreeName=x+", "a.b", "x.b" } << true << "a.b,x,x.b";
        // Two ancestors moved to one name: their children meet there.
        QTest::newRow("equal automatic names")
            << QStringList { "a TreeName=x+", "q TreeName=x.b+", "a.b.c", "q.c" } << false
            << "x,x.b,x.b.c";
    }

    void autoTreeNames()
    {
        QFETCH(QStringList, packages);
        QFETCH(bool, allowUnstable);
        QFETCH(QString, keys);
        PackageManagerCore core;
        core.setInstaller();
        core.settings().setAllowUnstableComponents(allowUnstable);
        Build build(&core);
        for (const QString &package : std::as_const(packages))
            build.add(package);
        // Taken before the renaming, because a dropped component can no longer be found through
        // the hash afterwards.
        const QList<Component *> all = build.hash.values();
        LogRecorder log;
        core.createAutoTreeNames(build.hash, build.treeNames);
        QCOMPARE(build.keys(), keys);
        // After the move each key must still equal the tree name of its component; a component
        // renamed without being filed anew would break lookups by key.
        for (auto it = build.hash.cbegin(); it != build.hash.cend(); ++it)
            QCOMPARE(it.value()->treeName(), it.key());
        auto *d = PackageManagerCorePrivate::get(&core);
        // Components that left the table stay with the engine.
        for (Component *component : all) {
            if (!build.hash.values().contains(component))
                QVERIFY(d->deletedReplacedComponents().contains(component));
        }
    }

    // In the installer, storing the replacements takes r out of the tree because a.b replaces it.
    // After that, a.b should move to x.b, finds it taken and is dropped. The replacement entry has
    // to go with it, or it would name a component that has left the tree. The engine then holds
    // two removed components, r and a.b.
    void droppedComponentLeavesReplacementTables()
    {
        PackageManagerCore core;
        core.setInstaller();
        core.settings().setAllowUnstableComponents(false);
        Build build(&core);
        build.add("a TreeName=x+");
        build.add("a.b Replaces=r");
        build.add("x.b");
        build.add("r");
        // Has to run before the automatic names: the test needs the entry for r to exist when a.b
        // is dropped.
        core.storeReplacedComponents(build.hash, build.data, &build.treeNames);
        auto *d = PackageManagerCorePrivate::get(&core);
        QVERIFY(d->componentsToReplace().contains("r"));
        core.createAutoTreeNames(build.hash, build.treeNames);
        QVERIFY(!build.named("a.b"));
        QVERIFY(!d->componentsToReplace().contains("r"));
        // r was replaced by the dropped component only: it is out of the tree,
        // still owned by the engine.
        QVERIFY(d->deletedReplacedComponents().size() == 2);
    }

    void displayVersions()
    {
        ComponentGraph g(ComponentGraph::PackageManager,
            { "p installed=0.5", "q", "r version=3.0", "c1", "c2", "m", "u version=2.0" });
        // p takes its version from q and q from r, so all three show 3.0. c1 and c2 point at each
        // other and m points at a component that does not exist; these give Invalid instead of an
        // endless search. u inherits from nobody and shows its own 2.0.
        const QStringList inherits { "p=q", "q=r", "c1=c2", "c2=c1", "m=none" };
        for (const QString &entry : inherits) {
            g[entry.section('=', 0, 0)]->setValue(QStringLiteral("inheritVersionFrom"),
                entry.section('=', 1));
        }
        g.core->updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
        const QStringList expected { "p=3.0", "q=3.0", "r=3.0", "c1=Invalid", "c2=Invalid",
            "m=Invalid", "u=2.0" };
        for (const QString &entry : expected) {
            QCOMPARE(g[entry.section('=', 0, 0)]->value(QStringLiteral("RemoteDisplayVersion")),
                entry.section('=', 1));
        }
        // From the installed version along the same chain; r has none.
        QCOMPARE(g["p"]->value(QStringLiteral("DisplayVersion")), QString());
        // u has no installed version, so the value is not set at all, which differs from being set
        // to an empty text.
        QVERIFY(!g["u"]->variables().contains(QStringLiteral("DisplayVersion")));
    }

    void graphSort()
    {
        Graph<QString> graph;
        // An edge leads from a node to what it needs, and sorting puts the needed node first: a
        // needs b, b needs c, hence c, b, a.
        graph.addEdge("a", "b");
        // b is already known as the target of an edge; adding it again must not make it appear
        // twice.
        graph.addNode("b");
        graph.addEdge("b", "c");
        QCOMPARE(graph.sort(), QStringList({ "c", "b", "a" }));
        QVERIFY(!graph.hasCycle());

        // Closes the ring a, b, c. The graph is sorted again before the cycle state is read.
        graph.addEdge("c", "a");
        graph.sort();
        QVERIFY(graph.hasCycle());
        // Which two nodes of the ring get reported depends on where the walk starts, so any of the
        // three is accepted.
        const auto cycle = graph.cyclicNodes();
        QVERIFY2(QSet<QString>({ "a", "b", "c" }).contains(cycle.first), qPrintable(cycle.first));
        QVERIFY(!cycle.second.isEmpty());

        graph.addNode("c"); // drops c's edges
        QCOMPARE(graph.sort(), QStringList({ "c", "b", "a" }));
        QVERIFY(!graph.hasCycle());
        QCOMPARE(graph.cyclicNodes().second, QString());
    }

    // Each number needs the next one, so the walk from 0 goes 100000 steps deep. A sort that
    // called itself for every step could run out of stack here. The chain has one node more than
    // it has edges, and its end comes out first.
    void graphLongChain()
    {
        Graph<QString> graph;
        const int length = 100000;
        for (int i = 0; i < length; ++i)
            graph.addEdge(QString::number(i), QString::number(i + 1));
        const QStringList sorted = graph.sort();
        QCOMPARE(sorted.size(), length + 1);
        QCOMPARE(sorted.first(), QString::number(length));
        QCOMPARE(sorted.last(), QStringLiteral("0"));
        QVERIFY(!graph.hasCycle());
    }

    void operationOrder()
    {
        // Z needs X and X needs Y, so the groups must come out as Y, X, Z. Within a group the
        // original order holds: the operations of X are 1, 5 and 9 and stay in that sequence.
        ComponentGraph g(ComponentGraph::Installer, { "X deps=Y", "Y", "Z deps=X" });
        QList<RecordedOperation *> owned {
            new RecordedOperation("X", 1), new RecordedOperation(QString(), 2),
            new RecordedOperation("gone", 3), new RecordedOperation("Y", 4),
            new RecordedOperation("X", 5), new RecordedOperation("Z", 6),
            new RecordedOperation("Y", 7), new RecordedOperation(QString(), 8),
            new RecordedOperation("X", 9) };
        // A list of derived pointers does not convert to a list of base pointers, so it is copied
        // element by element. Ownership stays with the first list.
        const QList<LumoUpdater::UpdateOperation *> operations(owned.cbegin(), owned.cend());
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        const QList<LumoUpdater::UpdateOperation *> sorted
            = d->sortOperationsBasedOnComponentDependencies(operations);
        // Unowned operations first; an unknown component's operations are kept.
        QCOMPARE(operationNames(sorted), QStringLiteral("2,8,4,7,1,5,9,6,3"));
        qDeleteAll(owned);
    }

    // One operation of A is enough to trigger the error, because the cycle lies in the component
    // dependencies and not in the operations. Either component may be named first, so both texts
    // are accepted.
    void operationOrderCycle()
    {
        ComponentGraph g(ComponentGraph::Installer, { "A deps=B", "B deps=A" });
        RecordedOperation operation("A", 1);
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        try {
            d->sortOperationsBasedOnComponentDependencies({ &operation });
            QFAIL("no error on a cycle");
        } catch (const Error &error) {
            QVERIFY2(error.message() == QLatin1String("Dependency cycle between components \"A\" and \"B\" detected.")
                    || error.message() == QLatin1String("Dependency cycle between components \"B\" and \"A\" detected."),
                qPrintable(error.message()));
        }
    }

    void updateNeeded_data()
    {
        QTest::addColumn<QString>("sha");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("needed");

        // Installed are version 1.0 and checksum abc. When the package has a checksum, it alone
        // decides: an equal one means no update even for 2.0, a different one means an update even
        // for 0.5. Only without a checksum are the versions compared.
        QTest::newRow("same checksum, higher version") << "abc" << "2.0" << false;
        QTest::newRow("other checksum, lower version") << "def" << "0.5" << true;
        QTest::newRow("no checksum, same version") << "" << "1.0" << false;
        QTest::newRow("no checksum, higher version") << "" << "1.0.1" << true;
    }

    void updateNeeded()
    {
        QFETCH(QString, sha);
        QFETCH(QString, version);
        QFETCH(bool, needed);
        PackageManagerCore core;
        LumoUpdater::LocalPackage installed;
        installed.version = QStringLiteral("1.0");
        installed.contentSha1 = QStringLiteral("abc");
        LumoUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Version"), version);
        // An empty text in the row means that the key is missing from the package, not that it is
        // present and empty.
        if (!sha.isEmpty())
            info.data.insert(QStringLiteral("ContentSha1"), sha);
        const LumoUpdater::Update update(PackageSource(), info);
        QCOMPARE(PackageManagerCorePrivate::get(&core)->packageNeedsUpdate(installed, &update), needed);
    }

    void dependencyTables()
    {
        PackageManagerCore core;
        auto *d = PackageManagerCorePrivate::get(&core);
        d->createAutoDependencyHash("other", QString(), "beta");
        d->createAutoDependencyHash("gamma", QString(), "alpha, beta");
        // The second argument is the old dependency list, the third the new one. gamma is taken
        // from alpha, whose entry vanishes as it has no other dependent, stays listed once under
        // beta behind other, and is added under delta.
        d->createAutoDependencyHash("gamma", "alpha, beta", "beta,delta");
        QVERIFY(!d->autoDependencyComponentHash().contains("alpha"));
        QCOMPARE(d->autoDependencyComponentHash().value("beta"), QStringList({ "other", "gamma" }));
        QCOMPARE(d->autoDependencyComponentHash().value("delta"), QStringList({ "gamma" }));
        // Repeating the same call must not list c twice. This table keeps the names as they stand
        // between the commas, so the key is "alpha " with its space, whereas the automatic table
        // above finds beta without one.
        d->createLocalDependencyHash("c", "alpha ,beta");
        d->createLocalDependencyHash("c", "alpha ,beta");
        QCOMPARE(d->localDependencyComponentHash().value("alpha "), QStringList({ "c" }));
        QCOMPARE(d->localDependencyComponentHash().value("beta"), QStringList({ "c" }));
    }

    void pendingUnstable()
    {
        ComponentGraph g(ComponentGraph::Installer, { "my-comp", "b" });
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        // Entries wait here by name until they are committed. The name contains a hyphen and must
        // still be found as a whole.
        d->pendingUnstableComponents().insert("my-comp",
            std::make_pair(Component::ShaMismatch, QStringLiteral("SHA mismatch")));
        d->pendingUnstableComponents().insert("missing",
            std::make_pair(Component::InvalidTreeName, QStringLiteral("x")));
        LogRecorder log("orvo.installer.installlog");
        // Marks the components that exist, logs the name that has none, and empties the table in
        // both cases, so a second commit would not report it again.
        d->commitPendingUnstableComponents();
        QVERIFY(g["my-comp"]->isUnstable());
        QVERIFY(!g["b"]->isUnstable());
        QVERIFY(d->pendingUnstableComponents().isEmpty());
        QCOMPARE(log.lines().filter(QLatin1String(
            "Failure while marking component unstable. No such component exists: \"missing\"")).size(), 1);
    }

    void aliases_data()
    {
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("error");

        // The alias file also holds a cycle and an alias that cannot be resolved. They do no harm
        // as long as nobody asks for them, so this row and the next succeed.
        QTest::newRow("nothing requested") << QStringList() << true << QString();
        QTest::newRow("nested") << QStringList { "X", "Y" } << true << QString();
        // C1 requires C2, and C2 lists C1 only as optional; an optional link closes a cycle just
        // as a required one does.
        QTest::newRow("cycle") << QStringList { "C1" } << false
                               << "Cyclic dependency between aliases";
        QTest::newRow("unresolvable") << QStringList { "Bad" } << false << "missing";
    }

    void aliases()
    {
        QFETCH(QStringList, requested);
        QFETCH(bool, result);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString aliasFile = writeFile(dir, "aliases.xml", "<Aliases>"
                   "<Alias><Name>X</Name><RequiredAliases>Y</RequiredAliases></Alias>"
                   "<Alias><Name>Y</Name><RequiredComponents>A</RequiredComponents></Alias>"
                   "<Alias><Name>C1</Name><RequiredAliases>C2</RequiredAliases></Alias>"
                   "<Alias><Name>C2</Name><OptionalAliases>C1</OptionalAliases></Alias>"
                   "<Alias><Name>A</Name><RequiredComponents>A</RequiredComponents></Alias>"
                   "<Alias><Name>Bad</Name><RequiredComponents>B</RequiredComponents></Alias>"
                   "</Aliases>");

        // B depends on a component that does not exist. The alias Bad requires B, so asking for it
        // fails with an error that names the missing component.
        ComponentGraph g(ComponentGraph::Installer, { "A checked", "B deps=missing" });
        g.core->settings().setAllowUnstableComponents(false);
        // Aliases are read only in a command line run; without this the table would stay empty.
        g.core->setCommandLineInstance(true);
        g.core->addAliasSource(AliasSource(AliasSource::Xml, aliasFile, 1));
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        // The extra name matches no alias. It has to be passed over without changing the result,
        // whatever the row requests.
        d->componentsToBeInstalled() = requested + QStringList { "A-not-an-alias" };

        QCOMPARE(d->buildComponentAliases(), result);
        // All six aliases of the file are in the table, requested or not, and also when the build
        // fails.
        QCOMPARE(d->componentAliasTable().size(), 6);
        if (result) {
            // Building the table selects no alias and leaves the check state of A as the fixture
            // set it.
            QCOMPARE(g["A"]->checkState(), Qt::Checked);
            for (const ComponentAlias *alias : std::as_const(d->componentAliasTable()))
                QVERIFY(!alias->isSelected());
        } else {
            QCOMPARE(g.core->status(), PackageManagerCore::Failure);
            QVERIFY2(g.core->error().contains(error), qPrintable(g.core->error()));
        }
        if (requested.contains("X"))
            QVERIFY(!d->componentAliasTable().value("X")->isUnstable());
    }

    // The alias shares its name with a component, which makes the alias unstable while it still
    // stays in the table.
    void aliasNamedLikeComponent()
    {
        QTemporaryDir dir;
        const QString aliasFile = writeFile(dir, "aliases.xml",
            "<Aliases><Alias><Name>A</Name><RequiredComponents>B</RequiredComponents>"
            "</Alias></Aliases>");
        ComponentGraph g(ComponentGraph::Installer, { "A", "B" });
        g.core->setCommandLineInstance(true);
        g.core->addAliasSource(AliasSource(AliasSource::Xml, aliasFile, 1));
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        d->componentsToBeInstalled() = QStringList { "A" };
        d->buildComponentAliases();
        QVERIFY(d->componentAliasTable().value("A")->isUnstable());

        // A second build replaces the copies of the first.
        QPointer<ComponentAlias> first = d->componentAliasTable().value("A");
        // The guarded pointer turns null once the old alias object is deleted, which shows that
        // the rebuild frees its earlier objects and does not add to them.
        d->buildComponentAliases();
        QVERIFY(!first);
        QCOMPARE(d->componentAliasTable().size(), 1);
    }

    // The source names a file that does not exist. Success therefore shows that outside a command
    // line run the file is not even opened, and no alias finder is created.
    void graphicalRunReadsNoAliases()
    {
        ComponentGraph g(ComponentGraph::Installer, { "A" });
        g.core->setCommandLineInstance(false);
        g.core->addAliasSource(AliasSource(AliasSource::Xml, QStringLiteral("/nonexistent.xml"), 1));
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        QVERIFY(d->buildComponentAliases());
        QVERIFY(d->componentAliasTable().isEmpty());
        QVERIFY(!d->aliasFinder());
    }

    // Arguments and licenses may sit inside a further element. They must be collected at any depth
    // shown here and in document order, so "two" from within the group lands between "one" and
    // "three".
    void updatesXmlNestedElements()
    {
        QTemporaryDir dir;
        const QString updatesFile = writeFile(dir, "Updates.xml", "<Updates><ApplicationName>App</ApplicationName>"
                   "<ApplicationVersion>1.0</ApplicationVersion>"
                   "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                   "<ReleaseDate>2026-01-01</ReleaseDate>"
                   "<Operations><Operation name=\"Copy\"><Argument>one</Argument>"
                   "<Group><Argument>two</Argument></Group><Argument>three</Argument></Operation>"
                   "</Operations>"
                   "<Licenses><Group><License name=\"L1\" file=\"l1.txt\"/></Group>"
                   "<License name=\"L2\" file=\"l2.txt\" priority=\"2\"/></Licenses>"
                   "</PackageUpdate></Updates>");
        LumoUpdater::UpdatesInfo info;
        info.setFileName(updatesFile);
        info.parseFile();
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        const LumoUpdater::UpdateInfo package = info.updateInfo(0);
        // Every operation is a pair of its name and its argument list; licenses are a hash from
        // the license name to its attributes.
        const auto operations = package.data.value("Operations").value<QList<QPair<QString, QVariant>>>();
        QCOMPARE(operations.size(), 1);
        QCOMPARE(operations.first().second.toStringList(), QStringList({ "one", "two", "three" }));
        const QHash<QString, QVariant> licenses = package.data.value("Licenses").toHash();
        QCOMPARE(licenses.keys().size(), 2);
        QCOMPARE(licenses.value("L1").toMap().value("file").toString(), QStringLiteral("l1.txt"));
        QCOMPARE(licenses.value("L2").toMap().value("priority").toString(), QStringLiteral("2"));
    }
};

// Starts a QCoreApplication, so the test needs no display. The moc output is included below
// because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_ComponentTreeData)
#include "tst_componenttreedata.moc"
