#include "wrappinglabel.h"

#include <QtCore/QtMath>
#include <QtGui/QFontMetricsF>

namespace Tessel {

WrappingLabel::WrappingLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

QSize WrappingLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Rounded up, so that the text laid out at this width still fits one line.
    const int width = qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 1 + margins.left()
        + margins.right() + 2 * margin();
    return QSize(width, heightForWidth(width));
}

} // namespace Tessel
