/*
 * Drives ComponentModel through the component trees built by ComponentGraph and checks what a view
 * would see: check states, cell data and the signal sent on changes. The table-driven
 * checkStates() replays a list of steps on one model, so each step starts from the state the
 * previous one left. The other tests build their own graph, reset the model with its root
 * components and then query or change it through model indexes. The reset comes first because it
 * is what hands the components to the model.
 */
#include "componentgraph.h"

#include "componentmodel.h"

#include <QtGui/QColor>
#include <QtTest/QtTest>

using namespace Tessel;

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private slots:
    // Each step is one change; after it the spy must have seen exactly one
    // signal with the given state and the checked set must read as given.
    void checkStates_data()
    {
        // Steps, states and checked are parallel lists: entry i of the last two describes the
        // model after step i.
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QStringList>("checked");

        // The states are bits: 0x1 all checked, 0x2 all unchecked, 0x4 same as the default.
        // Toggling P while everything is checked clears the tree, giving 0x2. Toggling P.a then
        // restores exactly the default, giving 0x4. P is missing from that checked set because P.b
        // is still unchecked.
        QTest::newRow("plain tree")
            << QStringList{ "P", "P.a parent=P checked", "P.b parent=P" }
            << QStringList{ "reset", "uncheck all", "default", "check all", "toggle P", "toggle P.a" }
            << QList<int>{ 0x4, 0x2, 0x4, 0x1, 0x2, 0x4 }
            << QStringList{ "P.a", "", "P.a", "P,P.a,P.b", "", "P.a" };
        // When the default is a fully checked tree both bits are set: 0x1 + 0x4 = 0x5.
        QTest::newRow("everything checked at reset")
            << QStringList{ "P", "P.a parent=P checked", "P.b parent=P checked" }
            << QStringList{ "reset", "uncheck P", "default" }
            << QList<int>{ 0x5, 0x2, 0x5 } << QStringList{ "P,P.a,P.b", "", "P,P.a,P.b" };
        // 0x8 means neither all, none nor default. The forced P.a stays checked when everything,
        // its parent or the component itself is unchecked, and a step that changes nothing still
        // sends its signal.
        QTest::newRow("forced survives unchecking")
            << QStringList{ "P", "P.a parent=P forced", "P.b parent=P checked", "Q checked" }
            << QStringList{ "reset", "uncheck all", "uncheck P.a", "default", "uncheck P" }
            << QList<int>{ 0x5, 0x8, 0x8, 0x5, 0x8 }
            << QStringList{ "P,P.a,P.b,Q", "P.a", "P.a", "P,P.a,P.b,Q", "P.a,Q" };
        // P.c depends automatically on X, so user changes pass it by. Nothing is checked by
        // default, hence 0x2 + 0x4 = 0x6. Checking P reaches P.a alone, and since P.c stays
        // unchecked P does not count as checked, which leaves 0x8 even after "check all".
        QTest::newRow("automatic child keeps its state")
            << QStringList{ "P", "P.a parent=P", "P.c parent=P auto=X" }
            << QStringList{ "reset", "check P", "check all", "uncheck all" }
            << QList<int>{ 0x6, 0x8, 0x8, 0x6 } << QStringList{ "", "P.a", "P.a", "" };
        // With no components the state is -1 and no signal is sent.
        QTest::newRow("nothing at the top level")
            << QStringList() << QStringList{ "reset" } << QList<int>{ -1 } << QStringList{ "" };
    }

    void checkStates()
    {
        QFETCH(QStringList, graph);
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, states);
        QFETCH(QStringList, checked);

        ComponentGraph g(ComponentGraph::Installer, graph);
        ComponentModel *model = g.core->defaultComponentModel();
        QSignalSpy spy(model, &ComponentModel::checkStateChanged);
        for (int i = 0; i < steps.size(); ++i) {
            spy.clear();
            const QString step = steps.at(i);
            const QString target = step.section(QLatin1Char(' '), 1);
            // Looked up for every step but used by the single-component ones alone. For "reset"
            // the target is empty, and for "uncheck all" it is "all", which names no component in
            // these graphs.
            const QModelIndex index = model->indexFromComponentName(target);
            // The whole-tree steps are compared in full before the prefixes, because "check all"
            // also starts with "check ". A toggle is requested by passing Qt::PartiallyChecked,
            // which flips the current state.
            if (step == QLatin1String("reset"))
                model->reset(g.core->components(PackageManagerCore::RootComponents));
            else if (step == QLatin1String("uncheck all"))
                model->setCheckedState(ComponentModel::AllUnchecked);
            else if (step == QLatin1String("check all"))
                model->setCheckedState(ComponentModel::AllChecked);
            else if (step == QLatin1String("default"))
                model->setCheckedState(ComponentModel::DefaultChecked);
            else if (step.startsWith(QLatin1String("check ")))
                QVERIFY(model->setData(index, Qt::Checked, Qt::CheckStateRole));
            else if (step.startsWith(QLatin1String("uncheck ")))
                QVERIFY(model->setData(index, Qt::Unchecked, Qt::CheckStateRole));
            else if (step.startsWith(QLatin1String("toggle ")))
                QVERIFY(model->setData(index, Qt::PartiallyChecked, Qt::CheckStateRole));

            const int expected = states.at(i);
            QCOMPARE(int(model->checkedState()), expected);
            // -1 doubles as the mark for a step that must stay silent.
            if (expected == -1) {
                QCOMPARE(spy.count(), 0);
            } else {
                QCOMPARE(spy.count(), 1);
                // The signal has to carry the same state that checkedState() reports, so a
                // listener need not ask again.
                QCOMPARE(int(spy.first().first().value<ComponentModel::ModelState>()), expected);
            }
            QVERIFY2(ComponentGraph::names(model->checked()) == checked.at(i),
                qPrintable(step + QLatin1String(": ") + ComponentGraph::names(model->checked())));
        }
    }

    void cells()
    {
        ComponentGraph g(ComponentGraph::Installer,
            { "P", "P.a parent=P", "P.c parent=P auto=X", "U", "V virtual" });
        g["U"]->setValue("Unstable", "true");
        g["P.a"]->setValue("DisplayName", "Alpha");
        // Gives the tooltip test below an action other than the default Install.
        g["P.a"]->setInstallAction(ComponentModelHelper::Uninstall);
        ComponentModel *model = g.core->defaultComponentModel();
        model->reset(g.core->components(PackageManagerCore::RootComponents));

        QCOMPARE(model->rowCount(), 2); // the virtual top-level component has no row
        QCOMPARE(model->columnCount(), 6);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), "Component Name");
        QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), "Size");
        QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
        // Columns run from 0 to 5, so 6 is the first invalid section, just as rowCount() is the
        // first invalid row below.
        QVERIFY(!model->headerData(6, Qt::Horizontal).isValid());
        QVERIFY(!model->index(-1, 0).isValid());
        QVERIFY(!model->index(model->rowCount(), 0).isValid());

        const QModelIndex parent = model->indexFromComponentName("P");
        const QModelIndex alpha = model->index(0, 0, parent);
        // index() and parent() must be inverse to each other, or a view loses its place in the
        // tree.
        QCOMPARE(model->parent(alpha), parent);
        QCOMPARE(model->data(alpha).toString(), "Alpha");
        QCOMPARE(model->data(alpha, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(model->data(alpha.siblingAtColumn(1), Qt::ToolTipRole).toString(),
            "Component is marked for uninstallation.");
        // Check states can be changed in column 0 alone. Other roles are accepted in any column
        // tried here and are stored on the component itself, as the custom role in column 3 shows.
        QVERIFY(!model->setData(alpha.siblingAtColumn(1), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(alpha.siblingAtColumn(3), "x", Qt::UserRole + 40));
        QCOMPARE(g["P.a"]->data(Qt::UserRole + 40).toString(), "x");

        // No check box for an automatically installed or an unstable component.
        QVERIFY(!model->data(model->indexFromComponentName("P.c"), Qt::CheckStateRole).isValid());
        const QModelIndex unstable = model->indexFromComponentName("U");
        QVERIFY(!model->data(unstable, Qt::CheckStateRole).isValid());
        QCOMPARE(model->data(unstable.siblingAtColumn(2), Qt::ForegroundRole).value<QColor>(),
            QColor(Qt::darkGray));
        // A virtual component is a root of the graph but has no index, so a lookup by name fails.
        QVERIFY(!model->indexFromComponentName("V").isValid());
    }

    void componentsSelectedInMaintenance()
    {
        // In maintenance mode a selection is a difference from what is installed. A is installed
        // and checked, B is neither, so F alone counts at first.
        ComponentGraph g(ComponentGraph::PackageManager,
            { "A installed=1.0 checked", "B", "F forced" });
        ComponentModel *model = g.core->defaultComponentModel();
        model->reset(g.core->components(PackageManagerCore::RootComponents));
        QVERIFY(model->componentsSelected()); // F cannot be unchecked and is not installed
        // Once F is installed too, nothing is left to do until B gets checked.
        g["F"]->setInstalled();
        QVERIFY(!model->componentsSelected());
        model->setData(model->indexFromComponentName("B"), Qt::Checked, Qt::CheckStateRole);
        QVERIFY(model->componentsSelected());
    }

    void wholeTreeFollowsTheRoot()
    {
        // A deep chain of tree names: applying a state walks every ancestor once.
        QStringList lines{ "n" };
        QString name = "n";
        for (int i = 0; i < 2000; ++i) {
            const QString child = name + QLatin1String(".c");
            lines.append(child + " parent=" + name);
            name = child;
        }
        ComponentGraph g(ComponentGraph::Installer, lines);
        ComponentModel *model = g.core->defaultComponentModel();
        model->reset(g.core->components(PackageManagerCore::RootComponents));
        QVERIFY(model->setData(model->indexFromComponentName(name), Qt::Checked, Qt::CheckStateRole));
        // Each ancestor has a single child, so checking the deepest one makes all of them checked
        // up to the root. The default was unchecked, which is why the state is exactly AllChecked.
        QCOMPARE(g["n"]->checkState(), Qt::Checked);
        QCOMPARE(int(model->checkedState()), int(ComponentModel::AllChecked));
    }
};

QTEST_GUILESS_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"
