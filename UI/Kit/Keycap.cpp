/*
 * Sizes itself from its label and paints the key in three layers: fill, outline, text.
 */
#include "UI/Kit/Keycap.h"

#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

Keycap::Keycap(const QString& label, QWidget* parent) : QWidget(parent), label_(label)
{
    setFont(Theme::system(11, QFont::Medium));
    // Fixed in both directions, so a layout keeps the key at its size hint instead of stretching
    // it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Keycap::sizeHint() const
{
    const double text = QFontMetricsF(font()).horizontalAdvance(label_);
    // Leaves 6 px on each side: an advance of 7 gives 19, raised to 20, while 30.5 gives 43.
    return QSize(std::max(20, int(std::ceil(text + 12))), 19);
}

void Keycap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF key(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::card.resolved());
    painter.drawPath(Shapes::continuousRect(key, 5));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::rule.resolved(), 1));
    // The radius drops by the same half pixel as the inset, which keeps the outline parallel to
    // the fill's edge.
    painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(key, 1), 4.5));
    painter.setPen(Theme::ink.resolved());
    painter.setFont(font());
    painter.drawText(key, Qt::AlignCenter, label_);
}

} // namespace corvane
