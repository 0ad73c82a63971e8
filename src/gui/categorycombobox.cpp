/*
 * Hands each valid index on to the base class, which toggles that item, and ignores -1.
 */
#include "categorycombobox.h"

namespace Tessel {

CategoryComboBox::CategoryComboBox(const QString &placeholderText, QWidget *parent)
    : CheckableComboBox(placeholderText, parent)
{
}

void CategoryComboBox::updateCheckbox(int index)
{
    if (index == -1)
        return;
    CheckableComboBox::updateCheckbox(index);
}

} // namespace Tessel
