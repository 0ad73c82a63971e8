/*
 * Paints one cell of a tree by adjusting a copy of the style option and handing it to the widget's
 * style. Name cells are indented by depth or, at the top level, set in bold. The size column takes
 * a second path, in which the style draws only the background and the text is drawn by hand,
 * aligned to the right.
 */
#include "treeitemdelegate.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

namespace Tessel {

namespace {

constexpr int NameColumn = 0;
constexpr int SizeColumn = 5;
constexpr int IndentPerLevel = 15;

} // namespace

TreeItemDelegate::TreeItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void TreeItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
    const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    if (index.model() && index.parent().isValid()) {
        if (index.column() == NameColumn) {
            int ancestors = 0;
            for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
                ++ancestors;
            // A child of a top-level item has one ancestor and moves 15 pixels to the right, a
            // grandchild 30.
            opt.rect.setLeft(opt.rect.left() + IndentPerLevel * ancestors);
        }
    } else if (index.column() == NameColumn) {
        QFont bold = opt.font;
        bold.setWeight(QFont::Bold);
        opt.font = bold;
    }
    // Must follow initStyleOption(), which sets this flag for items with a check state.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;

    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    if (index.column() != SizeColumn) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        return;
    }

    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // Only the left edge moves, so a long size gains room while the right alignment stays put.
    textRect.setLeft(textRect.left() - style->pixelMetric(QStyle::PM_IndicatorWidth, &opt));
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(QPalette::Text));
    const QString text = index.model() ? index.data(Qt::DisplayRole).toString() : QString();
    painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, text);
    painter->restore();
}

} // namespace Tessel
