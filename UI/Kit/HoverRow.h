#pragma once

#include <QWidget>

#include <functional>

namespace corvane {

//! A row that fills with `well` at 55 % while the pointer is over it; its content can show
//! extra controls while hovered (`onHover`).
class HoverRow : public QWidget {
public:
    explicit HoverRow(QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    //! Called with the new hover state whenever it changes.
    std::function<void(bool)> onHover;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void setHovering(bool hovering);
    bool hovering_ = false;
};

} // namespace corvane
