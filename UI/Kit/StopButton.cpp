/*
 * Draws a white stop glyph and label as one centred group on a red capsule. The size hint and the
 * painting use the same three measures, so the group fits with its padding at the hinted width.
 */
#include "UI/Kit/StopButton.h"

#include "UI/Kit/Glyphs.h"
#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

namespace {
constexpr double glyphSide = 9;
constexpr double spacing = 6;
constexpr double padding = 12;
} // namespace

StopButton::StopButton(QWidget* parent) : QAbstractButton(parent)
{
    setText(QStringLiteral("Stop"));
    setFont(Theme::system(12.5, QFont::DemiBold));
    setToolTip(QStringLiteral("Stop recording"));
    setAccessibleName(QStringLiteral("Stop recording"));
    setCursor(Qt::PointingHandCursor);
}

QSize StopButton::sizeHint() const
{
    const double advance = QFontMetricsF(font()).horizontalAdvance(text());
    // An advance of 28.4 gives 24 + 9 + 6 + 28.4 = 67.4, rounded up to 68.
    return QSize(int(std::ceil(padding * 2 + glyphSide + spacing + advance)), 28);
}

void StopButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(0, (height() - 28) / 2.0, width(), 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::recordingFixed());
    painter.drawPath(Shapes::capsule(capsule));
    const double textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    const double row = glyphSide + spacing + textWidth;
    // Left edge of the centred group: at width 68 with a 43.4 px row, 34 - 21.7 = 12.3.
    const double x = capsule.center().x() - row / 2;
    Glyphs::draw(painter, QStringLiteral("stop.fill"), QPointF(x + glyphSide / 2, capsule.center().y()), glyphSide, Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(font());
    // The extra pixel leaves slack for rounding, and left alignment keeps the gap after the glyph
    // exact.
    painter.drawText(QRectF(x + glyphSide + spacing, capsule.top(), textWidth + 1, capsule.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace corvane
