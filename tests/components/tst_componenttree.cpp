/*
 * Checks the component tree: the order of children, moves between parents, sizes summed over a
 * subtree, and how the unstable mark spreads. The tests build small trees with makeComponent() and
 * compare them by name, mostly through descendantComponents(), which also lists virtual children.
 * Components appended to a parent or to the core are left to it; one that is taken out again has
 * to be deleted by the test. The visibility of virtual components is static, shared by all cores,
 * so it is reset after each test.
 */
#include "component.h"
#include "errors.h"
#include "packagemanagercore.h"

#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// An empty display name falls back to the name, so children without one are sorted by their name.
// An empty priority ranks as 0. Until it is appended somewhere, the component belongs to the
// caller.
Component *makeComponent(PackageManagerCore *core, const QString &name,
    const QString &displayName = QString(), const QString &priority = QString())
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("DisplayName"), displayName.isEmpty() ? name : displayName);
    component->setValue(QStringLiteral("SortingPriority"), priority);
    return component;
}

// Turns a result into names, so a failed comparison prints something readable instead of pointers.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

} // namespace

class tst_ComponentTree : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, even a failed one. Without it the switch set in
    // sortOrder() would carry over into the tests that follow.
    void cleanup() { PackageManagerCore::setVirtualComponentsVisible(false); }

    // Children are sorted by priority, highest first, and by display name among equals. They are
    // appended in another order, so the result cannot come from insertion.
    void sortOrder()
    {
        PackageManagerCore core;
        auto *parent = makeComponent(&core, QStringLiteral("p"));
        core.appendRootComponent(parent);
        parent->appendComponent(makeComponent(&core, QStringLiteral("minus"), QStringLiteral("m"),
            QStringLiteral("-1")));
        // A priority that is not a number counts as 0. The child therefore sorts with "lower" and
        // "upper", ahead of "-1", and lands behind both because its display name is "m".
        parent->appendComponent(makeComponent(&core, QStringLiteral("abc"), QStringLiteral("m"),
            QStringLiteral("abc")));
        parent->appendComponent(makeComponent(&core, QStringLiteral("ten"), QStringLiteral("m"),
            QStringLiteral("10")));
        parent->appendComponent(makeComponent(&core, QStringLiteral("lower"), QStringLiteral("b")));
        parent->appendComponent(makeComponent(&core, QStringLiteral("upper"), QStringLiteral("Z")));

        PackageManagerCore::setVirtualComponentsVisible(true);
        QStringList order;
        for (int i = 0; i < parent->childCount(); ++i)
            order.append(parent->childAt(i)->name());
        // Priority 10 leads and -1 ends. Between them the display names "Z", "b", "m" compare by
        // character code, which puts the capital first.
        QCOMPARE(order, QStringList({ "ten", "upper", "lower", "abc", "minus" }));
        QVERIFY(parent->isTristate());
    }

    // Virtual children form a second part behind the ordinary ones. That part keeps the order of
    // appending and ignores priority.
    void virtualChildren()
    {
        PackageManagerCore core;
        auto *parent = makeComponent(&core, QStringLiteral("p"));
        core.appendRootComponent(parent);
        auto *v = makeComponent(&core, QStringLiteral("v"));
        v->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        parent->appendComponent(v);
        // A virtual child alone does not make its parent tristate; the ordinary child appended
        // next does.
        QVERIFY(!parent->isTristate());
        auto *a = makeComponent(&core, QStringLiteral("a"));
        parent->appendComponent(a);
        // "a" comes first although "v" was appended before it.
        QCOMPARE(names(parent->descendantComponents()), QStringList({ "a", "v" }));
        QVERIFY(parent->isTristate());

        // Turning the virtual child into an ordinary one moves it into the sorted part.
        auto *b = makeComponent(&core, QStringLiteral("b"), QStringLiteral("0"),
            QStringLiteral("5"));
        b->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        parent->appendComponent(b);
        // With priority 5 "b" would lead the ordinary children, but as long as it is virtual it
        // stays behind "v".
        QCOMPARE(names(parent->descendantComponents()), QStringList({ "a", "v", "b" }));
        QSignalSpy spy(b, &Component::virtualStateChanged);
        // Changing the value is enough: the signal is emitted once and the parent rearranges its
        // children, with no second call to appendComponent().
        b->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(names(parent->descendantComponents()), QStringList({ "b", "a", "v" }));
        // The change of place must not cost the child its parent.
        QCOMPARE(b->parentComponent(), parent);
    }

    // A component has at most one parent and appears once among its children, however often it is
    // appended.
    void appendMovesAndKeepsOnce()
    {
        PackageManagerCore core;
        auto *first = makeComponent(&core, QStringLiteral("first"));
        auto *second = makeComponent(&core, QStringLiteral("second"));
        core.appendRootComponent(first);
        core.appendRootComponent(second);
        auto *child = makeComponent(&core, QStringLiteral("child"));
        auto *sibling = makeComponent(&core, QStringLiteral("sibling"));
        first->appendComponent(child);
        first->appendComponent(sibling);

        // Appending a child its parent already has must not produce a second entry.
        first->appendComponent(child);
        QCOMPARE(names(first->descendantComponents()), QStringList({ "child", "sibling" }));

        // The new parent takes the child over, so the caller need not remove it from the old one
        // first.
        second->appendComponent(child);
        QCOMPARE(names(first->descendantComponents()), QStringList({ "sibling" }));
        QCOMPARE(names(second->descendantComponents()), QStringList({ "child" }));
        QCOMPARE(child->parentComponent(), second);

        first->removeComponent(child); // not its child: nothing happens
        QCOMPARE(child->parentComponent(), second);
        // Removing detaches the child without destroying it. Nobody else owns it afterwards, hence
        // the delete further down.
        second->removeComponent(child);
        QVERIFY(!child->parentComponent());
        QVERIFY(second->isTristate()); // removing leaves the flag alone
        delete child;

        // A deleted child leaves neither list of its parent.
        delete sibling;
        QVERIFY(first->descendantComponents().isEmpty());
        QCOMPARE(first->childCount(), 0);
    }

    // Descendants come level by level: both children first, then the grandchildren. A walk that
    // finished one branch first would give a, a1, b, b1.
    void descendantsDepthOrder()
    {
        PackageManagerCore core;
        auto *root = makeComponent(&core, QStringLiteral("r"));
        core.appendRootComponent(root);
        auto *a = makeComponent(&core, QStringLiteral("a"));
        auto *b = makeComponent(&core, QStringLiteral("b"));
        root->appendComponent(a);
        root->appendComponent(b);
        a->appendComponent(makeComponent(&core, QStringLiteral("a1")));
        b->appendComponent(makeComponent(&core, QStringLiteral("b1")));
        QCOMPARE(names(root->descendantComponents()), QStringList({ "a", "b", "a1", "b1" }));
    }

    // Appending is refused in updater mode, and the exception must leave both components as they
    // were.
    void updaterMode()
    {
        PackageManagerCore core;
        core.setUpdater();
        Component parent(&core);
        Component child(&core);
        bool thrown = false;
        // The flag is needed because a call that does not throw would otherwise pass unnoticed.
        try {
            parent.appendComponent(&child);
        } catch (const Tessel::Error &error) {
            thrown = true;
            QCOMPARE(error.message(),
                QStringLiteral("Components cannot have children in updater mode."));
        }
        QVERIFY(thrown);
        // Had the child been linked before the throw, two stack objects would be left tied
        // together as parent and child.
        QVERIFY(!child.parentComponent());
        QVERIFY(parent.descendantComponents().isEmpty());
    }

    // Each node has a different install action, which shows which ones count towards the sum and
    // which are counted apart.
    void sizes()
    {
        PackageManagerCore core;
        auto *root = makeComponent(&core, QStringLiteral("r"));
        core.appendRootComponent(root);
        root->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1000"));
        auto *a = makeComponent(&core, QStringLiteral("a"));
        a->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("24"));
        a->setInstallAction(ComponentModelHelper::KeepInstalled);
        auto *b = makeComponent(&core, QStringLiteral("b"));
        b->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("5000"));
        b->setInstallAction(ComponentModelHelper::Uninstall);
        auto *v = makeComponent(&core, QStringLiteral("v"));
        v->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        v->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("not a number"));
        root->appendComponent(a);
        root->appendComponent(b);
        root->appendComponent(v);

        // Root 1000 plus "a" 24 plus "v" 0 makes 1024; "b" is left out because it is to be
        // uninstalled. The call also stores the sums as values, so it has to come before the
        // checks of the displayed sizes.
        QCOMPARE(root->updateUncompressedSize(), quint64(1024));
        QCOMPARE(root->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("1024"));
        // The displayed size uses steps of 1024, so 1024 bytes appear as "1.00 KB".
        QCOMPARE(root->data(ComponentModelHelper::UncompressedSizeRole).toString(),
            QStringLiteral("1.00 KB"));
        // Uninstall with nothing below it shows no size; Install with "0" shows a zero size.
        QVERIFY(!b->data(ComponentModelHelper::UncompressedSizeRole).isValid());
        // A size that cannot be read as a number counts as 0 instead of failing.
        QCOMPARE(v->data(ComponentModelHelper::UncompressedSizeRole).toString(),
            QStringLiteral("0.00 bytes"));

        // Given an action, the function adds up the nodes of the subtree that have this action:
        // the root itself with "v", then "b", then "a".
        QCOMPARE(root->uncompressedSize(ComponentModelHelper::Install), quint64(1000));
        QCOMPARE(root->uncompressedSize(ComponentModelHelper::Uninstall), quint64(5000));
        QCOMPARE(root->uncompressedSize(ComponentModelHelper::KeepInstalled), quint64(24));
    }

    // Marking "a" reaches its descendants and the components that directly depend on it, along
    // with their descendants. It does not go on to the dependants of those dependants.
    void unstableSpreads()
    {
        PackageManagerCore core;
        core.setInstaller();
        auto *a = makeComponent(&core, QStringLiteral("a"));
        auto *aChild = makeComponent(&core, QStringLiteral("a.child"));
        a->appendComponent(aChild);
        auto *dependee = makeComponent(&core, QStringLiteral("dependee"));
        // Version 2.0, given to "a" below, meets ">=1.0" but not the ">=3.0" of "mismatch", so
        // that component must stay untouched. The version has to be set before "a" is marked.
        dependee->setValue(QStringLiteral("Dependencies"), QStringLiteral("a:>=1.0"));
        auto *dependeeChild = makeComponent(&core, QStringLiteral("dependee.child"));
        dependee->appendComponent(dependeeChild);
        auto *indirect = makeComponent(&core, QStringLiteral("indirect"));
        indirect->setValue(QStringLiteral("Dependencies"), QStringLiteral("dependee"));
        auto *versionMismatch = makeComponent(&core, QStringLiteral("mismatch"));
        versionMismatch->setValue(QStringLiteral("Dependencies"), QStringLiteral("a:>=3.0"));
        a->setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
        for (Component *root : { a, dependee, indirect, versionMismatch }) {
            root->setCheckState(Qt::Checked);
            // Starting from checked and "true" makes it visible that marking resets both.
            root->setValue(QStringLiteral("Default"), QStringLiteral("true"));
            core.appendRootComponent(root);
        }

        QSignalSpy spy(&core, &PackageManagerCore::unstableComponentFound);
        a->setUnstable(Component::ScriptLoadingFailed, QStringLiteral("broken script"));

        // One signal for each component that becomes unstable; "indirect" and "mismatch" cause
        // none.
        QCOMPARE(spy.count(), 4);
        // The order is that of a walk in depth: "a" itself, then its dependant with everything
        // below it, and its own child last.
        const QList<QStringList> expected {
            { "ScriptLoadingFailed", "broken script", "a" },
            { "DepencyToUnstable", "Dependent on unstable component", "dependee" },
            { "DescendantOfUnstable", "Descendant of unstable component", "dependee.child" },
            { "DescendantOfUnstable", "Descendant of unstable component", "a.child" },
        };
        for (int i = 0; i < expected.size(); ++i) {
            const QStringList got { spy.at(i).at(0).toString(), spy.at(i).at(1).toString(),
                spy.at(i).at(2).toString() };
            QCOMPARE(got, expected.at(i));
        }

        // The children had no "Default" value before, so the "false" found there was written by
        // the marking.
        for (Component *component : { a, aChild, dependee, dependeeChild }) {
            QVERIFY(component->isUnstable());
            QCOMPARE(component->value(QStringLiteral("Default")), QStringLiteral("false"));
            QCOMPARE(component->checkState(), Qt::Unchecked);
            QVERIFY(component->data(Qt::ToolTipRole).toString().endsWith(QStringLiteral(
                "<br>There was an error loading the selected component. This component cannot be installed.")));
        }
        // "indirect" depends on "dependee", which is unstable by now, but the mark passes along
        // one dependency only.
        QVERIFY(!indirect->isUnstable());
        QVERIFY(!versionMismatch->isUnstable());
        QCOMPARE(indirect->checkState(), Qt::Checked);
    }

    // The check survives in one case: installed, in the package manager. Clearing it there would
    // request removal of a component the user already has. The mode numbers are local to this
    // test: 0 package manager, 1 installer, 2 updater.
    void markingKeepsCheckStateOfInstalledInPackageManager_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Qt::CheckState>("expected");

        QTest::newRow("package manager, installed") << 0 << true << Qt::Checked;
        QTest::newRow("package manager, not installed") << 0 << false << Qt::Unchecked;
        QTest::newRow("installer") << 1 << true << Qt::Unchecked;
        // In the updater a cleared check means no update, not removal, so it is cleared even for
        // an installed component.
        QTest::newRow("updater, installed") << 2 << true << Qt::Unchecked;
    }

    void markingKeepsCheckStateOfInstalledInPackageManager()
    {
        QFETCH(int, mode);
        QFETCH(bool, installed);
        QFETCH(Qt::CheckState, expected);

        PackageManagerCore core;
        if (mode == 0)
            core.setPackageManager();
        else if (mode == 1)
            core.setInstaller();
        else
            core.setUpdater();
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
        if (installed)
            component.setInstalled();
        // Checked and with an update on offer, an installed component would have its update
        // requested in updater and package manager mode, so there is something for the marking to
        // withdraw.
        component.setCheckState(Qt::Checked);
        component.setUpdateAvailable(true);
        component.markComponentUnstable(Component::ShaMismatch, QStringLiteral("sha"));
        QCOMPARE(component.checkState(), expected);
        QVERIFY(component.isUnstable());
        QVERIFY(!component.isUpdateAvailable());
        // Holds even in the row that stays checked, because an unstable component no longer
        // reports an update.
        QVERIFY(!component.updateRequested());
    }
};

// The generated .moc file included below supplies the meta-object of the test class, which is
// defined in this source file.
QTEST_MAIN(tst_ComponentTree)

#include "tst_componenttree.moc"
