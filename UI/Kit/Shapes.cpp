#include "UI/Kit/Shapes.h"

#include <algorithm>

namespace corvane::Shapes {

QPainterPath continuousRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    if (rect.isEmpty()) {
        return path;
    }
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // The curve of each corner spans 1.28 r along both edges (up to the half side), with
    // control points that keep the curvature continuous where it meets the straight edge.
    const double span = std::min({ r * 1.28, rect.width() / 2, rect.height() / 2 });
    const double k = span * 0.64;
    const double l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + span, t);
    path.lineTo(rt - span, t);
    path.cubicTo(rt - span + k, t, rt, t + span - k, rt, t + span);
    path.lineTo(rt, b - span);
    path.cubicTo(rt, b - span + k, rt - span + k, b, rt - span, b);
    path.lineTo(l + span, b);
    path.cubicTo(l + span - k, b, l, b - span + k, l, b - span);
    path.lineTo(l, t + span);
    path.cubicTo(l, t + span - k, l + span - k, t, l + span, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) { return continuousRect(rect, rect.height() / 2); }

QRectF strokeInside(const QRectF& rect, double lineWidth)
{
    const double h = lineWidth / 2;
    return rect.adjusted(h, h, -h, -h);
}

} // namespace corvane::Shapes
