/*
 * Builds a row with an icon and a wrapping text that takes the remaining width, and works out a
 * preferred size from the two. The constructor creates both labels, and the other methods rely on
 * them being there.
 */
#include "labelwithpixmap.h"

#include "utils.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyleOption>

#include <algorithm>

namespace Tessel {

LabelWithPixmap::LabelWithPixmap(const QString &text, QString pixmapPath, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LabelWithPixmap"));
    auto *layout = new QHBoxLayout(this);

    m_pixmapLabel = new QLabel(this);
    m_pixmapLabel->setObjectName(QStringLiteral("PixmapLabel"));
    // Must run before the pixmap is loaded, since it may change the path.
    replaceHighDpiImage(pixmapPath);
    m_pixmapLabel->setPixmap(QPixmap(pixmapPath));
    layout->addWidget(m_pixmapLabel, 0);

    m_textLabel = new QLabel(text, this);
    m_textLabel->setWordWrap(true);
    m_textLabel->setObjectName(QStringLiteral("LabelText"));
    layout->addWidget(m_textLabel, 1);
}

void LabelWithPixmap::setWarningText(const QString &text)
{
    m_textLabel->setText(text);
}

// The text is measured as a single line, though the label can wrap it. With a text of 200 by 16,
// an icon of 32 by 32, spacing 6 and margins of 9, the hint is 200+10+32+6+18 = 266 wide and 32+18
// = 50 high.
QSize LabelWithPixmap::sizeHint() const
{
    int width = 10;
    int height = 0;
    if (!m_textLabel->text().isEmpty()) {
        const QFontMetrics metrics(m_textLabel->font());
        width = metrics.horizontalAdvance(m_textLabel->text()) + 10;
        height = metrics.height();
    }
    const QPixmap pixmap = m_pixmapLabel->pixmap();
    if (!pixmap.isNull()) {
        width += pixmap.width();
        height = std::max(height, pixmap.height());
    }
    const QMargins margins = layout()->contentsMargins();
    width += layout()->spacing() + margins.left() + margins.right();
    height += margins.top() + margins.bottom();
    return QSize(width, height);
}

void LabelWithPixmap::paintEvent(QPaintEvent *)
{
    // Style sheets may give the line a background.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace Tessel
