/*
 * Enter and leave events only flip a flag and request a repaint; painting hands that flag, the
 * enabled state and a constant false for the on state to Glyph::paint, which does the drawing.
 */
#include "UI/Kit/GlyphButton.h"

#include "UI/Kit/Glyph.h"

#include <QPainter>

namespace corvane {

GlyphButton::GlyphButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol)
{
    setToolTip(title);
    setAccessibleName(title);
    setFixedSize(26, 26);
    setCursor(Qt::PointingHandCursor);
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Glyph::paint(painter, QRectF(rect()), symbol_, isEnabled(), hovering_, false);
}

void GlyphButton::enterEvent(QEnterEvent*)
{
    hovering_ = true;
    update();
}

void GlyphButton::leaveEvent(QEvent*)
{
    hovering_ = false;
    update();
}

} // namespace corvane
