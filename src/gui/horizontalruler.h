#ifndef TESSEL_HORIZONTALRULER_H
#define TESSEL_HORIZONTALRULER_H

#include <QtWidgets/QWidget>

namespace Tessel {

// A 4-pixel etched line: dark on row 2, light on row 3.
class HorizontalRuler : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HorizontalRuler)

public:
    explicit HorizontalRuler(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::HorizontalRuler *)

#endif // TESSEL_HORIZONTALRULER_H
