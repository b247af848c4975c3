/*
 * Paints two kinds of capsule label by hand and sizes them from their text. The insets in
 * `sizeHint` and `paintEvent` are the same numbers written twice, so they have to change together.
 * A click on the toggle chip does not flip it: its look follows `setOn` alone.
 */
#include "UI/Kit/Chip.h"

#include "UI/Kit/Glyphs.h"
#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane {

Chip::Chip(const QString& text, const QString& symbol, QWidget* parent) : QWidget(parent), text_(text), symbol_(symbol)
{
    setFont(Theme::system(12.5));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const
{
    const double text = QFontMetricsF(font()).horizontalAdvance(text_);
    // Two side insets of 10, an 11 px symbol and a 5 px gap: a text 40.3 wide gives 76.3, rounded
    // up to 77 so that its end is not cut off.
    return QSize(int(std::ceil(20 + 11 + 5 + text)), 26);
}

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip(rect());
    painter.setPen(QPen(Theme::rule.resolved(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(Shapes::capsule(Shapes::strokeInside(chip, 1)));
    const QColor muted = Theme::muted.resolved();
    // The symbol is placed by its centre, the inset plus half its size, which is x 15.5; the text
    // then starts at 26.
    Glyphs::draw(painter, symbol_, QPointF(10 + 5.5, chip.center().y()), 11, muted);
    painter.setPen(muted);
    painter.setFont(font());
    painter.drawText(chip.adjusted(10 + 11 + 5, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text_);
}

ChoiceChip::ChoiceChip(const QString& title, bool isOn, QWidget* parent) : QAbstractButton(parent), on_(isOn)
{
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void ChoiceChip::setOn(bool on)
{
    if (on_ != on) {
        on_ = on;
        // The title is drawn in a heavier weight when on, so its width can change and the layout
        // has to ask for the size again.
        updateGeometry();
        update();
    }
}

// Used for both measuring and drawing, which keeps the reserved width right in either state.
QFont ChoiceChip::titleFont() const { return Theme::system(12.5, on_ ? QFont::Medium : QFont::Normal); }

QSize ChoiceChip::sizeHint() const
{
    const double advance = QFontMetricsF(titleFont()).horizontalAdvance(text());
    return QSize(int(std::ceil(22 + advance)), 26);
}

void ChoiceChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip(rect());
    if (on_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::well.resolved());
        painter.drawPath(Shapes::capsule(chip));
    } else {
        painter.setPen(QPen(Theme::rule.resolved(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(Shapes::capsule(Shapes::strokeInside(chip, 1)));
    }
    painter.setPen(on_ ? Theme::ink.resolved() : Theme::muted.resolved());
    painter.setFont(titleFont());
    painter.drawText(chip.adjusted(11, 0, -11, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace corvane
