/*
 * Keeps a check state on the items of a combo box and turns a pick into a toggle. The toggle runs
 * in updateCheckbox, which the owner has to connect to currentIndexChanged, as nothing here does
 * so. hidePopup drops the current index again, and the resulting -1 is ignored by updateCheckbox.
 */
#include "checkablecombobox.h"

#include "globals.h"

#include <QtGui/QStandardItem>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QListView>

#include <algorithm>

namespace Tessel {

CheckableComboBox::CheckableComboBox(const QString &placeholderText, QWidget *parent)
    : QComboBox(parent)
{
    setView(new QListView(this));
    setPlaceholderText(placeholderText);
    // With a 20 pixel wide icon and a placeholder of 40 pixels the box grows to 90 pixels at most.
    setMaximumWidth(iconSize().width() + fontMetrics().horizontalAdvance(placeholderText) + 30);
}

void CheckableComboBox::addCheckableItem(const QString &text, const QString &toolTip, bool checked)
{
    // A script may have given the box a model of another kind.
    auto *items = qobject_cast<QStandardItemModel *>(model());
    if (!items) {
        qCWarning(lcDeveloperBuild) << "Cannot add a checkable item to a model of type"
            << model()->metaObject()->className();
        return;
    }
    auto *item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setData(toolTip, Qt::ToolTipRole);
    item->setData(checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    items->appendRow(item);
}

QStringList CheckableComboBox::checkedItems() const
{
    return itemsWithState(Qt::Checked);
}

QStringList CheckableComboBox::uncheckedItems() const
{
    return itemsWithState(Qt::Unchecked);
}

// An item without a check state yields 0, which is Qt::Unchecked, so it is listed as unchecked.
// Partially checked items are in neither list.
QStringList CheckableComboBox::itemsWithState(Qt::CheckState state) const
{
    QStringList result;
    for (int row = 0; row < count(); ++row) {
        if (itemData(row, Qt::CheckStateRole).toInt() == state)
            result.append(itemText(row));
    }
    return result;
}

void CheckableComboBox::updateCheckbox(int index)
{
    if (index == -1)
        return;
    const int state = itemData(index, Qt::CheckStateRole).toInt();
    if (state == Qt::Checked)
        setItemData(index, Qt::Unchecked, Qt::CheckStateRole);
    else if (state == Qt::Unchecked)
        setItemData(index, Qt::Checked, Qt::CheckStateRole);
    // Sent after the state is stored, so a receiver that calls checkedItems() sees the new state.
    emit currentIndexesChanged();
}

void CheckableComboBox::hidePopup()
{
    // No current item: the face keeps the placeholder and the same item toggles again.
    setCurrentIndex(-1);
    QComboBox::hidePopup();
}

// Measures the texts at each opening, so items added since the last one count. A widest text of
// 100 pixels gives the list at least 142.
void CheckableComboBox::showPopup()
{
    int widest = 0;
    for (int row = 0; row < count(); ++row)
        widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(row)));
    view()->setMinimumWidth(widest + 42);
    QComboBox::showPopup();
}

} // namespace Tessel
