/*
 * Defines the card's shadow and paints shadow, fill and outline in that order. SheetFrame reserves
 * room for the shadow as contents margins and paints its card inside that room, reading the
 * current appearance at each paint.
 */
#include "UI/Kit/Sheet.h"

#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <cmath>

namespace corvane {

namespace Sheet {

Shadow shadow(bool floating, Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    if (floating) {
        return { dark ? 0.45 : 0.13, 16, 7 };
    }
    return { dark ? 0.20 : 0.05, 3, 1 };
}

double shadowMargin(bool floating)
{
    // Either appearance would do, since only the opacity depends on it. The result is 16 + 7 = 23
    // when floating and 3 + 1 = 4 otherwise.
    const auto s = shadow(floating, Appearance::dark);
    return s.blur + s.y;
}

void paint(QPainter& painter, const QRectF& card, double radius, bool floating, Appearance appearance)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto s = shadow(floating, appearance);
    // A blur of radius b spread as concentric outlines whose alphas add up to the opacity.
    const int rings = std::max(1, int(std::ceil(s.blur)));
    const QRectF shadowRect = card.translated(0, s.y);
    painter.setPen(Qt::NoPen);
    // Goes from the outermost ring inwards; the shapes are filled and overlap, so darkness builds
    // up towards the card. When floating, ring 16 reaches 8 px out with weight 1/16, and ring 1
    // half a pixel with weight 1.
    for (int i = rings; i >= 1; --i) {
        const double grow = s.blur * double(i) / rings;
        const double weight = 1.0 - double(i - 1) / rings;
        QColor c(0, 0, 0);
        c.setAlphaF(std::clamp(s.opacity * weight * weight / rings * 2.2, 0.0, 1.0));
        painter.setBrush(c);
        painter.drawPath(Shapes::continuousRect(shadowRect.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), radius + grow / 2));
    }
    painter.setBrush(Theme::card.resolved(appearance));
    painter.drawPath(Shapes::continuousRect(card, radius));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::rule.resolved(appearance), 1));
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(card, 1), radius - 0.5));
    painter.restore();
}

} // namespace Sheet

SheetFrame::SheetFrame(double radius, bool floating, QWidget* parent)
    : QWidget(parent), radius_(radius), floating_(floating)
{
    const int m = int(std::ceil(Sheet::shadowMargin(floating)));
    setContentsMargins(m, m, m, m);
}

QRectF SheetFrame::cardRect() const
{
    // Recomputed from the shadow rather than read from the contents margins, which a subclass may
    // enlarge for padding. It must round up as the constructor does.
    const double m = std::ceil(Sheet::shadowMargin(floating_));
    return QRectF(rect()).adjusted(m, m, -m, -m);
}

void SheetFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Sheet::paint(painter, cardRect(), radius_, floating_, Theme::appearance());
}

} // namespace corvane
