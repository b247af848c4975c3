#pragma once

#include <QAbstractButton>

namespace corvane {

//! An icon button: a 26 px glyph face with its title as tooltip and accessible name.
class GlyphButton : public QAbstractButton {
public:
    GlyphButton(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(26, 26); }
    bool isHovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

    QString symbol_;
    bool hovering_ = false;
};

} // namespace corvane
