#ifndef TESSEL_CATEGORYCOMBOBOX_H
#define TESSEL_CATEGORYCOMBOBOX_H

#include "checkablecombobox.h"

namespace Tessel {

// The repository categories of the component selection.
class CategoryComboBox : public CheckableComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CategoryComboBox)

public:
    CategoryComboBox(const QString &placeholderText, QWidget *parent = nullptr);

public Q_SLOTS:
    void updateCheckbox(int index) override;
};

} // namespace Tessel

#endif // TESSEL_CATEGORYCOMBOBOX_H
