/*
 * Measures and paints a result card from the texts CardCopy gives for it. The button is measured
 * first, the title wraps in the width left over, and the card's size follows from both; a button
 * width of 0 means no button throughout. Nothing is cached: size(), buttonRect() and paint() go
 * through the same helpers, so the rectangle reported for the button is the one painted.
 */
#include "UI/Pill/CardView.h"

#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"
#include "UI/Pill/CardCopy.h"
#include "UI/Pill/HUDMaterial.h"
#include "UI/Pill/PillStyleColors.h"

#include <QFontMetricsF>

#include <cmath>

namespace corvane {

namespace {
constexpr double padX = 14;
constexpr double padY = 10;
constexpr double spacing = 12;
constexpr double buttonHeight = 24;
} // namespace

CardView::CardView(DictationCard card) : card_(card) {}

QFont CardView::titleFont() const { return Theme::system(13, QFont::Medium); }
QFont CardView::buttonFont() const { return Theme::system(11.5, QFont::Medium); }

double CardView::buttonWidth() const
{
    const auto label = CardCopy::action(card_);
    if (!label) {
        return 0;
    }
    return std::ceil(QFontMetricsF(buttonFont()).horizontalAdvance(*label)) + 20;
}

QRectF CardView::titleRect() const
{
    const double button = buttonWidth();
    // Without a button the title has 320 - 28 = 292 px; a button 70 px wide leaves 292 - 82 = 210.
    const double room = maximumWidth - 2 * padX - (button > 0 ? button + spacing : 0);
    const QFontMetricsF metrics(titleFont());
    const auto title = CardCopy::title(card_);
    QRectF bounds = metrics.boundingRect(QRectF(0, 0, room, 10000), Qt::TextWordWrap | Qt::AlignLeft, title);
    // Rounding up keeps paint() from wrapping a line that fitted when measured; the cap keeps a
    // single overlong word from widening the card past its maximum.
    bounds.setWidth(std::min(room, std::ceil(bounds.width())));
    bounds.setHeight(std::ceil(bounds.height()));
    return bounds;
}

QSizeF CardView::size() const
{
    const auto title = titleRect();
    const double button = buttonWidth();
    const double width = padX * 2 + title.width() + (button > 0 ? spacing + button : 0);
    const double height = padY * 2 + std::max(title.height(), button > 0 ? buttonHeight : 0.0);
    return { std::ceil(width), std::ceil(height) };
}

std::optional<QRectF> CardView::buttonRect() const
{
    const double button = buttonWidth();
    if (button <= 0) {
        return std::nullopt;
    }
    const auto s = size();
    return QRectF(s.width() - padX - button, (s.height() - buttonHeight) / 2, button, buttonHeight);
}

void CardView::paint(QPainter& painter, QPointF origin, bool buttonDown) const
{
    painter.save();
    // From here on coordinates are relative to the card, which is how buttonRect() returns them.
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(QPointF(0, 0), size());
    HUDMaterial::paint(painter, Shapes::continuousRect(card, 16));
    const auto title = titleRect();
    painter.setFont(titleFont());
    painter.setPen(PillColors::primary());
    painter.drawText(QRectF(padX, (card.height() - title.height()) / 2, title.width(), title.height()),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, CardCopy::title(card_));
    if (const auto rect = buttonRect()) {
        QColor fill = PillColors::tertiaryFill();
        if (buttonDown) {
            fill.setAlpha(fill.alpha() * 2);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(Shapes::capsule(*rect));
        painter.setFont(buttonFont());
        painter.setPen(PillColors::primary());
        // buttonRect() has a value exactly when action() does, so the label can be dereferenced
        // here.
        painter.drawText(*rect, Qt::AlignCenter, *CardCopy::action(card_));
    }
    painter.restore();
}

} // namespace corvane
