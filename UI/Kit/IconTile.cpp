/*
 * Paints a rounded tile with a centred symbol, either as a widget of fixed size or through the
 * static paint into another painter.
 */
#include "UI/Kit/IconTile.h"

#include "UI/Kit/Glyphs.h"
#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QPainter>

namespace corvane {

IconTile::IconTile(const QString& symbol, std::optional<QColor> color, int size, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(std::move(color))
{
    setFixedSize(size, size);
    setAccessibleName(QString()); // decoration beside a text
}

void IconTile::paint(QPainter& painter, const QRectF& tile, const QString& symbol, const std::optional<QColor>& color)
{
    // The painter may belong to a caller, so its pen, brush and hints are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color.value_or(Theme::well.resolved()));
    // Radius and symbol scale with the width: a 26 px tile gets 7.02 and 11.96.
    painter.drawPath(Shapes::continuousRect(tile, cornerRadius(tile.width())));
    Glyphs::draw(painter, symbol, tile.center(), symbolSide(tile.width()), color ? QColor(Qt::white) : Theme::ink.resolved());
    painter.restore();
}

void IconTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), symbol_, color_);
}

} // namespace corvane
