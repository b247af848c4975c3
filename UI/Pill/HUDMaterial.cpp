/*
 * Fills the shape first and strokes its outline in a second pass, then restores the painter so the
 * caller's pen and brush survive.
 */
#include "UI/Pill/HUDMaterial.h"

namespace corvane::HUDMaterial {

void paint(QPainter& painter, const QPainterPath& shape)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(28, 28, 30, 224));
    painter.drawPath(shape);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    painter.drawPath(shape);
    painter.restore();
}

} // namespace corvane::HUDMaterial
