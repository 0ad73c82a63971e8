#ifndef TESSEL_TREEITEMDELEGATE_H
#define TESSEL_TREEITEMDELEGATE_H

#include <QtWidgets/QStyledItemDelegate>

namespace Tessel {

// Paints the component trees of the summary, which have no indentation and
// no check boxes of their own: children indented, top-level names bold, the
// size column right-aligned.
class TreeItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TreeItemDelegate)

public:
    explicit TreeItemDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

} // namespace Tessel

#endif // TESSEL_TREEITEMDELEGATE_H
