#ifndef TESSEL_CLICKABLELABEL_H
#define TESSEL_CLICKABLELABEL_H

#include <QtWidgets/QLabel>

namespace Tessel {

// An underlined rich-text label that acts like a link.
class ClickableLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClickableLabel)

public:
    ClickableLabel(const QString &text, const QString &objectName, QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
};

} // namespace Tessel

#endif // TESSEL_CLICKABLELABEL_H
