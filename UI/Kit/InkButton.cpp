/*
 * Measures and paints a text capsule whose height stays 30 px; the size hint and the painting
 * share the same 13 px side padding, so a change to one needs the other.
 */
#include "UI/Kit/InkButton.h"

#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

InkButton::InkButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setFont(Theme::system(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize InkButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up so the label is not elided at its hinted size: an advance of 40.2 gives 41 + 26 =
    // 67.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 26, 30);
}

double InkButton::drawnOpacity() const
{
    if (!isEnabled()) {
        return 0.4;
    }
    return isDown() ? 0.8 : 1.0;
}

void InkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    // Centres the capsule when the widget is taller: height 40 puts its top at 5.
    const QRectF capsule(0, (height() - 30) / 2.0, width(), 30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::ink.resolved());
    painter.drawPath(Shapes::capsule(capsule));
    painter.setPen(Theme::onInk.resolved());
    painter.setFont(font());
    painter.drawText(capsule.adjusted(13, 0, -13, 0), Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, capsule.width() - 26));
}

} // namespace corvane
