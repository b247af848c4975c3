#pragma once

#include "UI/App/AppSettings.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace corvane {

//! Where the pill sits. Every rectangle here is in bottom-up coordinates: a rectangle's
//! y() is its bottom edge and y() + height() its top, as on a screen whose origin is at the
//! bottom-left. `PillPanelController` converts to and from the window system's top-down
//! coordinates.
namespace PillPlacement {

//! The default distance above the bottom of the visible frame, and the snapping distance.
inline constexpr double margin = 24;

//! The pill's frame for a stored anchor (none: bottom centre, `margin` above the bottom),
//! clamped into `visible`; the right and top edges win when the pill is larger.
QRectF frame(const std::optional<PillAnchor>& anchor, QSizeF size, const QRectF& visible);

//! The anchor for a pill dropped with its bottom centre at `point`: snapped to the centre
//! line and the default height when within `margin`, and nothing at the default position.
std::optional<PillAnchor> anchor(QPointF point, const QRectF& visible);

} // namespace PillPlacement

} // namespace corvane
