/*
 * Checks how the component tree's delegate paints its rows, by two routes. A recording style notes
 * what the delegate passes on for drawing, which gives indentation, boldness and check boxes; a
 * grabbed image of the view shows where the size text really landed, since that text does not go
 * through the recorded item call. The view must be exposed and painted before either can be read.
 * Three nested rows, Top, Child and Grandchild, carry the same size text so that their ink can be
 * compared.
 */
#include "treeitemdelegate.h"

#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QTreeView>

using namespace Tessel;

namespace {

// Keeps what the delegate hands to the style for each painted cell.
class RecordingStyle : public QProxyStyle
{
public:
    // What was recorded for one cell at its latest painting.
    struct Cell
    {
        int left = 0;
        int rowLeft = 0;
        bool bold = false;
        bool checkIndicator = false;
    };

    // Notes the option and then passes the call on, so the grabbed image still holds the real
    // drawing.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == CE_ItemViewItem) {
            const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
            Cell cell;
            cell.left = item->rect.left();
            // Heavier weights than Bold count as bold too.
            cell.bold = item->font.weight() >= QFont::Bold;
            cell.checkIndicator = item->features & QStyleOptionViewItem::HasCheckIndicator;
            // The key is the cell's text and column, such as "Top/0". A repainted cell overwrites
            // its earlier entry.
            cells[item->index.data().toString() + QLatin1Char('/')
                + QString::number(item->index.column())] = cell;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        if (element == PE_PanelItemViewItem) {
            const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
            // The size column has the same text in all rows, so the row is identified by the name
            // in its first column.
            if (item && item->index.column() == 5)
                sizePanels.append(item->index.siblingAtColumn(0).data().toString());
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // Both records are mutable because the style's drawing functions are const.
    mutable QHash<QString, Cell> cells;
    mutable QStringList sizePanels;
};

// Builds one six-column row: the name, four fillers and the size in column 5. The items are owned
// by nobody until the caller appends them to a model or a parent item.
QList<QStandardItem *> row(const QString &name, const QString &size)
{
    QList<QStandardItem *> items;
    items.append(new QStandardItem(name));
    // Made checkable and checked on purpose; without that, the absence of a check box in the
    // painted row would prove nothing.
    items.first()->setCheckable(true);
    items.first()->setCheckState(Qt::Checked);
    for (int column = 1; column < 5; ++column)
        items.append(new QStandardItem(QStringLiteral("c%1").arg(column)));
    items.append(new QStandardItem(size));
    return items;
}

// Columns with ink in a row of the image, as [first, last]; (-1, -1) for none.
QPair<int, int> inkColumns(const QImage &image, const QRect &area, const QColor &background)
{
    int first = -1;
    int last = -1;
    // Scans column by column and leaves a column at its first differing pixel. With ink in columns
    // 120 to 130 and 135 to 140 the result is (120, 140), as gaps between letters do not end the
    // range.
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (image.pixelColor(x, y) != background) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return { first, last };
}

} // namespace

class tst_TreeItemDelegate : public QObject
{
    Q_OBJECT

private slots:
    // Children indented by the delegate, 15 pixels per ancestor; top-level
    // names bold; no check box anywhere; the size column drawn right-aligned
    // in the row's normal font.
    void paintsComponentRows()
    {
        QStandardItemModel model;
        QList<QStandardItem *> top = row(QStringLiteral("Top"), QStringLiteral("1.00 MB"));
        QList<QStandardItem *> child = row(QStringLiteral("Child"), QStringLiteral("1.00 MB"));
        child.first()->appendRow(row(QStringLiteral("Grandchild"), QStringLiteral("1.00 MB")));
        top.first()->appendRow(child);
        model.appendRow(top);

        // Declared before the view, so it is destroyed after it; the view does not take ownership
        // of a style set on it.
        RecordingStyle style;
        QTreeView view;
        view.setStyle(&style);
        TreeItemDelegate delegate(&view);
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        // Without the view's own indentation and branch decoration, any shift of a name comes from
        // the delegate.
        view.setIndentation(0);
        view.setRootIsDecorated(false);
        view.setColumnWidth(0, 200);
        view.setColumnWidth(5, 200);
        for (int column = 1; column < 5; ++column)
            view.setColumnHidden(column, true);
        view.expandAll();
        view.resize(450, 200);
        QPalette palette = view.palette();
        // Both row backgrounds are plain white, so that in the image anything not white counts as
        // ink.
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        view.setPalette(palette);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage image = view.viewport()->grab().toImage();

        const QModelIndex topIndex = model.index(0, 0);
        const QModelIndex childIndex = model.index(0, 0, topIndex);
        const QModelIndex grandIndex = model.index(0, 0, childIndex);
        const struct {
            QString name;
            QModelIndex index;
            int indent;
            bool bold;
        } expected[] = {
            { "Top", topIndex, 0, true },
            { "Child", childIndex, 15, false },
            { "Grandchild", grandIndex, 30, false },
        };
        for (const auto &e : expected) {
            const RecordingStyle::Cell cell = style.cells.value(e.name + QStringLiteral("/0"));
            // The shift is measured from the cell's own left edge: Grandchild has two ancestors,
            // so 2 times 15 gives 30.
            QCOMPARE(cell.left - view.visualRect(e.index).left(), e.indent);
            QCOMPARE(cell.bold, e.bold);
            QVERIFY(!cell.checkIndicator);
        }
        // The size text must never reach the style as an ordinary item. Its background panel is
        // still expected for all three rows, compared as a set because a cell may be painted more
        // than once.
        QVERIFY(!style.cells.contains(QStringLiteral("1.00 MB/5")));
        QCOMPARE(QSet<QString>(style.sizePanels.cbegin(), style.sizePanels.cend()),
            QSet<QString>({ "Top", "Child", "Grandchild" }));

        // The same text in every size cell: the same width of ink, ending near
        // the right edge of the cell.
        QList<QPair<int, int>> inks;
        for (const QModelIndex &name : { topIndex, childIndex, grandIndex }) {
            const QRect cell = view.visualRect(name.siblingAtColumn(5));
            // Leaves out the top and bottom pixel rows of the cell, so that lines along its edges
            // are not taken for text.
            const QPair<int, int> ink = inkColumns(image, cell.adjusted(0, 1, 0, -1), Qt::white);
            QVERIFY2(ink.first > cell.left() + cell.width() / 2,
                qPrintable(QStringLiteral("ink from %1 in %2..%3").arg(ink.first)
                    .arg(cell.left()).arg(cell.right())));
            QVERIFY(ink.second >= cell.right() - 10);
            inks.append(ink);
        }
        // Equal ink width for Top and Child shows that the bold font of the top-level name does
        // not carry over to its size.
        QCOMPARE(inks.at(0).second - inks.at(0).first, inks.at(1).second - inks.at(1).first);
        QCOMPARE(inks.at(1), inks.at(2));
    }
};

QTEST_MAIN(tst_TreeItemDelegate)

#include "tst_treeitemdelegate.moc"
