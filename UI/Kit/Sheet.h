#pragma once

#include "UI/Kit/Appearance.h"

#include <QPainter>
#include <QRectF>
#include <QWidget>

namespace corvane {

//! The card surface every page puts its content on.
namespace Sheet {

//! The card's shadow: black at `opacity`, blurred by `blur`, `y` px down.
struct Shadow {
    double opacity = 0;
    double blur = 0;
    double y = 0;
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

//! The shadow of a card hovering over other content (`floating`) or lying on the page.
Shadow shadow(bool floating, Appearance appearance);

//! The room a card's shadow needs around the card.
double shadowMargin(bool floating);

//! Paints a card in `card` with its shadow and its 1 px `rule` outline inside the edge.
void paint(QPainter& painter, const QRectF& card, double radius, bool floating, Appearance appearance);

} // namespace Sheet

//! A widget whose children sit on a card. The card fills the widget less the shadow's room,
//! which starts as the contents margins, so the layout places the content on the card itself.
class SheetFrame : public QWidget {
public:
    SheetFrame(double radius, bool floating, QWidget* parent = nullptr);

    //! The card's rectangle in the widget.
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    bool floating_;
};

} // namespace corvane
