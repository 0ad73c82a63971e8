/*
 * Shows a pixmap fitted to the label with its proportions kept, and can open a link when pressed.
 * The unscaled pixmap is kept and scaled afresh on each resize, so quality is not lost step by
 * step.
 */
#include "scaledpixmaplabel.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include <cmath>

namespace Tessel {

ScaledPixmapLabel::ScaledPixmapLabel(QWidget *parent)
    : QLabel(parent)
{
    // Lets a layout shrink the label below the size of its pixmap.
    setMinimumSize(1, 1);
    setScaledContents(false);
    setAlignment(Qt::AlignCenter);
}

void ScaledPixmapLabel::setPixmap(const QPixmap &pixmap)
{
    // A plain pixmap has no link, so one from an earlier call must not remain.
    m_clickUrl.clear();
    m_pixmap = pixmap;
    QLabel::setPixmap(scaledPixmap());
}

void ScaledPixmapLabel::setPixmapAndUrl(const QPixmap &pixmap, const QString &url)
{
    m_clickUrl = url;
    m_pixmap = pixmap;
    QLabel::setPixmap(scaledPixmap());
}

QPixmap ScaledPixmapLabel::scaledPixmap() const
{
    if (m_pixmap.isNull())
        return QPixmap();
    // Scales in device pixels: a label 200 wide with a ratio of 2 needs 400.
    const qreal ratio = m_pixmap.devicePixelRatio();
    return m_pixmap.scaled(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)),
        Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

int ScaledPixmapLabel::heightForWidth(int width) const
{
    if (m_pixmap.isNull())
        return height();
    // A 400 by 100 pixmap at width 200 gives 50. The null check above also prevents a division by
    // zero.
    return width * m_pixmap.height() / m_pixmap.width();
}

QSize ScaledPixmapLabel::sizeHint() const
{
    return QSize(width(), heightForWidth(width()));
}

void ScaledPixmapLabel::resizeEvent(QResizeEvent *event)
{
    // Calls the base class, since this class's own setPixmap() would clear the link.
    if (!m_pixmap.isNull())
        QLabel::setPixmap(scaledPixmap());
    QLabel::resizeEvent(event);
}

void ScaledPixmapLabel::mousePressEvent(QMouseEvent *event)
{
    if (!m_clickUrl.isEmpty() && !m_discardMousePress)
        QDesktopServices::openUrl(QUrl(m_clickUrl, QUrl::TolerantMode));
    QLabel::mousePressEvent(event);
}

bool ScaledPixmapLabel::event(QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate) {
        m_discardMousePress = true;
    } else if (event->type() == QEvent::WindowActivate) {
        // The click that brings the window back does not open the link.
        QTimer::singleShot(100, this, [this] { m_discardMousePress = false; });
    }
    return QLabel::event(event);
}

} // namespace Tessel
