#ifndef TESSEL_SCALEDPIXMAPLABEL_H
#define TESSEL_SCALEDPIXMAPLABEL_H

#include <QtGui/QPixmap>
#include <QtWidgets/QLabel>

namespace Tessel {

// Shows its picture scaled to fit the label, in its own proportions; a click may
// open a link.
class ScaledPixmapLabel : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScaledPixmapLabel)

public:
    explicit ScaledPixmapLabel(QWidget *parent = nullptr);

    bool event(QEvent *event) override;
    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    QString clickUrl() const { return m_clickUrl; }

public Q_SLOTS:
    void setPixmap(const QPixmap &pixmap);
    void setPixmapAndUrl(const QPixmap &pixmap, const QString &url);
    void resizeEvent(QResizeEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPixmap scaledPixmap() const;

    QPixmap m_pixmap;
    QString m_clickUrl;
    bool m_discardMousePress = false;
};

} // namespace Tessel

#endif // TESSEL_SCALEDPIXMAPLABEL_H
