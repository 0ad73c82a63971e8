#ifndef TESSEL_LABELWITHPIXMAP_H
#define TESSEL_LABELWITHPIXMAP_H

#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

namespace Tessel {

// A warning line: an icon and a word-wrapped text beside it.
class LabelWithPixmap : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LabelWithPixmap)

public:
    // The path by value: it may be swapped for its high-resolution variant.
    LabelWithPixmap(const QString &text, QString pixmapPath, QWidget *parent = nullptr);

    void setWarningText(const QString &text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_textLabel;
    QLabel *m_pixmapLabel;
};

} // namespace Tessel

#endif // TESSEL_LABELWITHPIXMAP_H
