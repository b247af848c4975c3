/*
 * Converts between a stored anchor, kept as fractions of the visible frame, and a position in it,
 * so a pill keeps its relative place when the screen size changes.
 */
#include "UI/Pill/PillPlacement.h"

#include <cmath>

namespace corvane::PillPlacement {

QRectF frame(const std::optional<PillAnchor>& anchor, QSizeF size, const QRectF& visible)
{
    const double minX = visible.x(), minY = visible.y();
    const double maxX = minX + visible.width(), maxY = minY + visible.height();
    double centre = minX + visible.width() / 2;
    double bottom = minY + margin;
    if (anchor) {
        centre = minX + visible.width() * anchor->x;
        bottom = minY + visible.height() * anchor->y;
    }
    double x = centre - size.width() / 2;
    // The finite check sends a NaN or infinite position to the left edge.
    if (!std::isfinite(x) || x <= minX) {
        x = minX;
    }
    if (maxX - size.width() < x) {
        x = maxX - size.width();
    }
    double y = bottom;
    if (!std::isfinite(y) || y <= minY) {
        y = minY;
    }
    if (maxY - size.height() < y) {
        y = maxY - size.height();
    }
    return QRectF(x, y, size.width(), size.height());
}

std::optional<PillAnchor> anchor(QPointF point, const QRectF& visible)
{
    const double c = visible.x() + visible.width() / 2;
    const double b = visible.y() + margin;
    double px = point.x(), py = point.y();
    // The axes snap separately. In a 1000 x 800 frame at the origin, (490, 300) snaps to x = 500
    // and keeps y, giving the anchor (0.5, 0.375).
    if (std::abs(px - c) < margin) {
        px = c;
    }
    if (std::abs(py - b) < margin) {
        py = b;
    }
    // Exact comparison works because snapping assigned these very values.
    if (px == c && py == b) {
        return std::nullopt;
    }
    if (visible.width() <= 0 || visible.height() <= 0) {
        return std::nullopt;
    }
    return PillAnchor { (px - visible.x()) / visible.width(), (py - visible.y()) / visible.height() };
}

} // namespace corvane::PillPlacement
