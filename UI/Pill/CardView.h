#pragma once

#include "Dictation/DictationCard.h"

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace corvane {

//! The small dark result card: its title and, for cards that have one, an action button.
//! At most 320 px wide; a longer title wraps.
class CardView {
public:
    explicit CardView(DictationCard card);

    //! The card's size, padding included.
    QSizeF size() const;
    //! The action button's rectangle relative to the card's top-left; nothing without one.
    std::optional<QRectF> buttonRect() const;
    //! Paints the card with its top-left at `origin`; `buttonDown` darkens the button.
    void paint(QPainter& painter, QPointF origin, bool buttonDown) const;

    static constexpr double maximumWidth = 320;

private:
    QFont titleFont() const;
    QFont buttonFont() const;
    double buttonWidth() const;
    QRectF titleRect() const;

    DictationCard card_;
};

} // namespace corvane
