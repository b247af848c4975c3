/*
 * Paints a symbol over an optional rounded background, with its colour and opacity taken from the
 * enabled, hover and on flags.
 */
#include "UI/Kit/Glyph.h"

#include "UI/Kit/Glyphs.h"
#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

namespace corvane::Glyph {

QColor symbolColor(bool enabled, bool hovering, bool isOn)
{
    // Being disabled outranks the other two flags.
    const bool active = enabled && (hovering || isOn);
    return active ? Theme::ink.resolved() : Theme::muted.resolved();
}

double opacity(bool enabled) { return enabled ? 1.0 : 0.45; }

void paint(QPainter& painter, const QRectF& square, const QString& symbol, bool enabled, bool hovering, bool isOn)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (isOn) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::well.resolved());
        painter.drawPath(Shapes::continuousRect(square, 7));
    }
    // Multiplied so that a fade set by the caller still holds: 0.5 becomes 0.225 when disabled.
    // The background, drawn earlier, is not dimmed.
    painter.setOpacity(painter.opacity() * opacity(enabled));
    Glyphs::draw(painter, symbol, square.center(), square.width() * 0.48, symbolColor(enabled, hovering, isOn));
    painter.restore();
}

} // namespace corvane::Glyph
