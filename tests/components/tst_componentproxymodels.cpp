/*
 * Checks which rows two proxy models let through on top of a component tree: one filters by a
 * search pattern, the other by what an install or uninstall calculation has selected. The
 * component tests build a small graph, load its root components into the core's default model, put
 * a proxy on it and compare the visible rows as one bracketed string. The selection proxy depends
 * on order: the calculations run before its rows are read, and after a new calculation it must be
 * invalidated first.
 */
#include "componentgraph.h"

#include "componentmodel.h"
#include "componentselectedproxymodel.h"
#include "componentsortfilterproxymodel.h"

#include <QtGui/QStandardItemModel>
#include <QtTest/QtTest>

using namespace Tessel;

// Display names of the visible rows, depth first, children in brackets.
static QString visibleTree(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex())
{
    // Descends through column 0 only. A parent without rows gives an empty string, so a leaf gets
    // no brackets and an empty model compares equal to "".
    QStringList rows;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        QString text = index.data().toString();
        const QString children = visibleTree(model, index);
        if (!children.isEmpty())
            text += QLatin1Char('[') + children + QLatin1Char(']');
        rows.append(text);
    }
    return rows.join(QLatin1Char(','));
}

class tst_ComponentProxyModels : public QObject
{
    Q_OBJECT

private slots:
    void search_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("visible");
        // The deepest rows that match by themselves: a matching row is left out when a row below
        // it matches too.
        QTest::addColumn<QStringList>("direct");

        QTest::newRow("empty pattern") << ""
            << "SDK[Docs,Tools[CMake]],Extras" << QStringList{ "Docs", "CMake", "Extras" };
        QTest::newRow("lower case finds capitals") << "tools"
            << "SDK[Tools[CMake]]" << QStringList{ "Tools" };
        // The ? takes one character, here the "a" of CMake. SDK and Tools stay as the path to it,
        // while Docs and Extras go.
        QTest::newRow("matching child, not its parent") << "cm?ke"
            << "SDK[Tools[CMake]]" << QStringList{ "CMake" };
        // SDK contains an s as well but has matching rows below it, so it is not in the direct
        // list. CMake has none and stays visible through its ancestor Tools.
        QTest::newRow("parent and child match") << "s"
            << "SDK[Docs,Tools[CMake]],Extras" << QStringList{ "Docs", "Tools", "Extras" };
        QTest::newRow("wildcard run") << "d*s"
            << "SDK[Docs]" << QStringList{ "Docs" };
        QTest::newRow("no match") << "zzz" << "" << QStringList();
    }

    void search()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, visible);
        QFETCH(QStringList, direct);

        // Tools is listed before Docs here, yet the expected trees show Docs first, so do not read
        // the row order off this list.
        ComponentGraph g(ComponentGraph::Installer,
            { "sdk DisplayName=SDK", "sdk.tools parent=sdk DisplayName=Tools",
                "sdk.tools.cmake parent=sdk.tools DisplayName=CMake",
                "sdk.docs parent=sdk DisplayName=Docs", "extra DisplayName=Extras" });
        ComponentModel *model = g.core->defaultComponentModel();
        model->reset(g.core->components(PackageManagerCore::RootComponents));

        ComponentSortFilterProxyModel *search = g.core->componentSortFilterProxyModel();
        QCOMPARE(g.core->componentSortFilterProxyModel(), search);
        search->setSourceModel(model);
        search->setFilterWildcard(pattern);
        QCOMPARE(visibleTree(search), visible);

        QStringList found;
        const QModelIndexList indexes = search->directlyAcceptedIndexes();
        for (const QModelIndex &index : indexes)
            found.append(index.data().toString());
        QCOMPARE(found, direct);
    }

    void acceptType()
    {
        QStandardItemModel source;
        auto *parent = new QStandardItem("match");
        parent->appendRow(new QStandardItem("child"));
        source.appendRow(parent);
        source.appendRow(new QStandardItem("other"));
        ComponentSortFilterProxyModel search;
        search.setSourceModel(&source);
        search.setFilterWildcard("match");

        ComponentSortFilterProxyModel::AcceptType type;
        // Row 0 below parent is "child", which does not match. Without recursive filtering the
        // match of its parent does not help it.
        QVERIFY(!search.acceptsRow(0, parent->index(), &type));
        QCOMPARE(type, ComponentSortFilterProxyModel::NotAccepted);
        search.setRecursiveFilteringEnabled(true);
        QVERIFY(search.acceptsRow(0, parent->index(), &type));
        QCOMPARE(type, ComponentSortFilterProxyModel::AcceptedByAncestor);
        QVERIFY(search.acceptsRow(0, QModelIndex(), &type));
        QCOMPARE(type, ComponentSortFilterProxyModel::AcceptedDirectly);
        // The last argument may be null when the caller needs only the yes or no.
        QVERIFY(!search.acceptsRow(1, QModelIndex(), nullptr));
    }

    void selected_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QStringList>("sizes"); // display name=size text

        // Suite is installed and stays checked, so it shows only because of New below it and
        // repeats the size of New: 2048 bytes give 2.00 KB. Kept is installed and checked and
        // needs no action; Idle is neither.
        QTest::newRow("installation") << int(Installation) << "Suite[New],Fresh"
            << QStringList{ "Suite=2.00 KB", "New=2.00 KB", "Fresh=3.00 KB" };
        // Gone is installed but unchecked, so it is due for removal: 4096 bytes give 4.00 KB,
        // again repeated at Suite.
        QTest::newRow("uninstallation") << int(Uninstallation) << "Suite[Gone]"
            << QStringList{ "Suite=4.00 KB", "Gone=4.00 KB" };
    }

    void selected()
    {
        QFETCH(int, mode);
        QFETCH(QString, visible);
        QFETCH(QStringList, sizes);

        ComponentGraph g(ComponentGraph::PackageManager,
            { "suite installed=1.0 checked DisplayName=Suite",
                "suite.new parent=suite checked DisplayName=New UncompressedSize=2048",
                "suite.gone parent=suite installed=1.0 DisplayName=Gone UncompressedSize=4096",
                "suite.kept parent=suite installed=1.0 checked DisplayName=Kept UncompressedSize=1",
                "fresh checked DisplayName=Fresh UncompressedSize=3072", "idle DisplayName=Idle" });
        ComponentModel *model = g.core->defaultComponentModel();
        model->reset(g.core->components(PackageManagerCore::RootComponents));
        // Both calculations run whatever the mode is, so the proxy has to pick the result that
        // fits its own mode.
        QVERIFY(g.core->calculateComponentsToInstall());
        QVERIFY(g.core->calculateComponentsToUninstall());

        ComponentSelectedProxyModel selected(g.core.get(), SelectionMode(mode));
        selected.setSourceModel(model);
        QCOMPARE(visibleTree(&selected), visible);
        for (const QString &entry : std::as_const(sizes)) {
            const QString name = entry.section(QLatin1Char('='), 0, 0);
            const QModelIndexList found = selected.match(selected.index(0, 0), Qt::DisplayRole,
                name, 1, Qt::MatchRecursive | Qt::MatchExactly);
            QVERIFY2(found.size() == 1, qPrintable(name));
            QCOMPARE(found.first().siblingAtColumn(5).data().toString(),
                entry.section(QLatin1Char('='), 1));
        }

        // Rows follow a new calculation once the page invalidates the model.
        model->setData(model->indexFromComponentName("fresh"), Qt::Unchecked, Qt::CheckStateRole);
        // Unchecking Fresh leaves New as the only installation; checking Gone, which is installed,
        // leaves nothing to uninstall.
        model->setData(model->indexFromComponentName("suite.gone"), Qt::Checked, Qt::CheckStateRole);
        QVERIFY(g.core->calculateComponentsToInstall());
        QVERIFY(g.core->calculateComponentsToUninstall());
        selected.invalidate();
        QCOMPARE(visibleTree(&selected), mode == Installation ? "Suite[New]" : "");
    }

    void selectedWithoutComponents()
    {
        PackageManagerCore core;
        QStandardItemModel source;
        source.appendRow(new QStandardItem("plain"));
        // The row "plain" belongs to no component, so it must be filtered out rather than shown.
        ComponentSelectedProxyModel selected(&core, Installation);
        selected.setSourceModel(&source);
        QCOMPARE(selected.rowCount(), 0);
    }
};

QTEST_MAIN(tst_ComponentProxyModels)

#include "tst_componentproxymodels.moc"
