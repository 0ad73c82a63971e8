#ifndef TESSEL_CHECKABLECOMBOBOX_H
#define TESSEL_CHECKABLECOMBOBOX_H

#include <QtCore/QStringList>
#include <QtWidgets/QComboBox>

namespace Tessel {

// A combo box whose items carry check boxes. Its face always shows the
// placeholder; picking an item toggles it.
class CheckableComboBox : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CheckableComboBox)

public:
    CheckableComboBox(const QString &placeholderText, QWidget *parent = nullptr);

    void addCheckableItem(const QString &text, const QString &toolTip, bool checked);

    Q_INVOKABLE QStringList checkedItems() const;
    Q_INVOKABLE QStringList uncheckedItems() const;

    void showPopup() override;
    void hidePopup() override;

Q_SIGNALS:
    void currentIndexesChanged();

public Q_SLOTS:
    virtual void updateCheckbox(int index);

private:
    QStringList itemsWithState(Qt::CheckState state) const;
};

} // namespace Tessel

#endif // TESSEL_CHECKABLECOMBOBOX_H
