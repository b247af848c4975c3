/*
 * Enter and leave events both go through setHovering, which filters repeats, schedules the repaint
 * and then tells the listener. An idle row paints nothing, so whatever lies behind it shows.
 */
#include "UI/Kit/HoverRow.h"

#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QPainter>

namespace corvane {

HoverRow::HoverRow(QWidget* parent) : QWidget(parent)
{
    setContentsMargins(10, 0, 10, 0);
    setAttribute(Qt::WA_Hover);
}

void HoverRow::setHovering(bool hovering)
{
    if (hovering_ == hovering) {
        return;
    }
    hovering_ = hovering;
    update();
    // The flag is already updated here, so a callback that reads isHovering() sees the new state.
    if (onHover) {
        onHover(hovering);
    }
}

void HoverRow::paintEvent(QPaintEvent*)
{
    if (!hovering_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::well.resolved();
    fill.setAlphaF(0.55);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(Shapes::continuousRect(QRectF(rect()), 8));
}

void HoverRow::enterEvent(QEnterEvent*) { setHovering(true); }
void HoverRow::leaveEvent(QEvent*) { setHovering(false); }

} // namespace corvane
