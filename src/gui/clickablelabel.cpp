/*
 * Reports a mouse press as clicked and shows the hand cursor from the moment the pointer enters.
 */
#include "clickablelabel.h"

#include <QtCore/QEvent>

namespace Tessel {

ClickableLabel::ClickableLabel(const QString &text, const QString &objectName, QWidget *parent)
    : QLabel(text, parent)
{
    setObjectName(objectName);
    setOpenExternalLinks(true);
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
}

// Emits on the press, for whichever button, and does not pass the event on to QLabel.
void ClickableLabel::mousePressEvent(QMouseEvent *)
{
    emit clicked();
}

bool ClickableLabel::event(QEvent *event)
{
    if (event->type() == QEvent::Enter)
        setCursor(Qt::PointingHandCursor);
    return QLabel::event(event);
}

} // namespace Tessel
