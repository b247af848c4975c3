#pragma once

#include <QPainter>
#include <QPainterPath>

namespace corvane::HUDMaterial {

//! The frosted dark surface of floating cards: a translucent near-black fill cut to `shape`.
//! Where the compositor blurs behind the window (KWin's blur-behind), the desktop shows
//! through blurred; elsewhere it is a dark translucent or, without a compositor, opaque fill.
void paint(QPainter& painter, const QPainterPath& shape);

} // namespace corvane::HUDMaterial
