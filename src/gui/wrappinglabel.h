#ifndef TESSEL_WRAPPINGLABEL_H
#define TESSEL_WRAPPINGLABEL_H

#include <QtWidgets/QLabel>

namespace Tessel {

// A plain-text label that asks for one line and wraps only when its column is
// narrower than that. A word-wrapped QLabel alone asks for a narrow, squarish
// shape and wraps short texts even where there is room.
class WrappingLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WrappingLabel)

public:
    explicit WrappingLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
};

} // namespace Tessel

#endif // TESSEL_WRAPPINGLABEL_H
