#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace corvane {

//! The square face of every icon button: a symbol at 0.48 of the side, `ink` when active
//! (enabled and hovered or on), `muted` otherwise; a `well` square when on.
namespace Glyph {

//! The colour of the symbol.
QColor symbolColor(bool enabled, bool hovering, bool isOn);
//! 1 when enabled, 0.45 when disabled.
double opacity(bool enabled);
//! Paints the face in the square `square`.
void paint(QPainter& painter, const QRectF& square, const QString& symbol, bool enabled, bool hovering, bool isOn);

} // namespace Glyph

} // namespace corvane
