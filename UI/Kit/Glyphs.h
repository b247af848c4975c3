#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace corvane::Glyphs {

//! The bundled glyph for a symbol name of the interface ("mic.fill", "xmark", "checkmark",
//! "stop.fill", "square.on.square", "text.bubble.fill", "text.insert", "circle",
//! "checkmark.circle.fill"); an unknown name gives the information glyph.
QString resourceFor(const QString& symbol);

//! Draws `symbol` tinted with `color`, fitted and centred in a square of side `side`
//! centred on `center`.
void draw(QPainter& painter, const QString& symbol, QPointF center, double side, const QColor& color);

} // namespace corvane::Glyphs
