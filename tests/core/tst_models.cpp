/*
 * Tests the two component models an engine hands out, one for all components and one for updates.
 * The engine's finish signals deliver the top-level components and fill the matching model; its
 * start signals empty it. The tests emit these signals by hand instead of running a real rebuild.
 */
#include "componentgraph.h"

#include "componentmodel.h"

#include <QtTest/QtTest>

using namespace Tessel;

namespace {

ComponentModel *modelOf(PackageManagerCore *core, bool updater)
{
    return updater ? core->updaterComponentModel() : core->defaultComponentModel();
}

QStringList topLevelNames(const ComponentModel *model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->componentFromIndex(model->index(row, 0))->name());
    return names;
}

} // namespace

class tst_Models : public QObject
{
    Q_OBJECT

private slots:
    void createdOnce_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("objectName");

        QTest::newRow("all components") << false << "AllComponentsModel";
        QTest::newRow("updater components") << true << "UpdaterComponentsModel";
    }

    void createdOnce()
    {
        QFETCH(bool, updater);
        QFETCH(QString, objectName);

        ComponentGraph g(ComponentGraph::PackageManager, { "A", "B", "B.c parent=B" });
        ComponentModel *model = modelOf(g.core.get(), updater);
        QCOMPARE(modelOf(g.core.get(), updater), model);
        QVERIFY(modelOf(g.core.get(), !updater) != model);
        QCOMPARE(model->objectName(), objectName);
        // Qualified because an item model's parent(const QModelIndex &) hides QObject::parent().
        QCOMPARE(model->QObject::parent(), g.core.get());
        QCOMPARE(model->columnCount(), 6);
        QStringList headers;
        for (int column = 0; column < model->columnCount(); ++column)
            headers.append(model->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, QStringList({ "Component Name", "Action", "Installed Version",
            "New Version", "Release Date", "Size" }));
        // The tree was built before the model was asked for: it waits for the next rebuild.
        QCOMPARE(model->rowCount(), 0);
    }

    // A and B are at the top and B.c is below B, so the full model shows 2 rows, with 1 under B. A
    // signal meant for one model must leave the rows of the other alone.
    void eachModelFollowsItsTree()
    {
        ComponentGraph g(ComponentGraph::PackageManager, { "A", "B", "B.c parent=B" });
        ComponentModel *all = g.core->defaultComponentModel();
        ComponentModel *updates = g.core->updaterComponentModel();

        emit g.core->finishAllComponentsReset(g.core->components(PackageManagerCore::RootComponents));
        QCOMPARE(topLevelNames(all), QStringList({ "A", "B" }));
        QCOMPARE(all->rowCount(all->indexFromComponentName("B")), 1);
        QCOMPARE(updates->rowCount(), 0);

        emit g.core->finishUpdaterComponentsReset({ g["A"] });
        QCOMPARE(topLevelNames(updates), QStringList{ "A" });
        QCOMPARE(all->rowCount(), 2);

        emit g.core->startUpdaterComponentsReset();
        QCOMPARE(updates->rowCount(), 0);
        QCOMPARE(all->rowCount(), 2);

        emit g.core->startAllComponentsReset();
        QCOMPARE(all->rowCount(), 0);
    }

    // The rebuild deletes the old components right after announcing it; the
    // model must hold none of them by then.
    void rebuildDropsRowsFirst()
    {
        ComponentGraph g(ComponentGraph::PackageManager, { "A", "B", "B.c parent=B" });
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        // Asking for the model first matters: Qt runs slots in the order they were connected, so
        // the model's own handler has to be connected before the lambda below to have dropped its
        // rows by the time the lambda looks.
        ComponentModel *all = g.core->defaultComponentModel();
        emit g.core->finishAllComponentsReset(g.core->components(PackageManagerCore::RootComponents));
        QCOMPARE(all->rowCount(), 2);

        // No row count can be -1, so this value would show that the lambda never ran.
        int rowsWhenDeleting = -1;
        connect(g.core.get(), &PackageManagerCore::startAllComponentsReset, g.core.get(), [&] {
            rowsWhenDeleting = all->rowCount();
            // From here on the old components are gone, and a row still pointing to one would
            // dangle.
            d->clearAllComponentLists();
            auto *fresh = new Component(g.core.get());
            fresh->setValue(QStringLiteral("Name"), QStringLiteral("N"));
            g.core->appendRootComponent(fresh);
        });
        emit g.core->startAllComponentsReset();
        QCOMPARE(rowsWhenDeleting, 0);
        emit g.core->finishAllComponentsReset(g.core->components(PackageManagerCore::RootComponents));
        QCOMPARE(topLevelNames(all), QStringList{ "N" });
        // The lookup by name must forget the old tree too, not just the visible rows.
        QVERIFY(!all->indexFromComponentName("B").isValid());
    }
};

QTEST_MAIN(tst_Models)

#include "tst_models.moc"
