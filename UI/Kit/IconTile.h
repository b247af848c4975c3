#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace corvane {

//! A square tile with a symbol: white on `color`, or `ink` on `well` without one.
class IconTile : public QWidget {
public:
    IconTile(const QString& symbol, std::optional<QColor> color, int size, QWidget* parent = nullptr);

    //! The corner radius for a tile of `size`: 0.27 of its side.
    static double cornerRadius(double size) { return size * 0.27; }
    //! The symbol's side for a tile of `size`: 0.46 of its side.
    static double symbolSide(double size) { return size * 0.46; }

    static void paint(QPainter& painter, const QRectF& tile, const QString& symbol, const std::optional<QColor>& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    std::optional<QColor> color_;
};

} // namespace corvane
