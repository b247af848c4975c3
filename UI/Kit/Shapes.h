#pragma once

#include <QPainterPath>
#include <QRectF>

namespace corvane::Shapes {

//! A rounded rectangle with continuous (squircle-like) corners: each corner starts its
//! curve further along the edge than a circular arc of the same radius would and eases
//! into it. The radius is limited to half the shorter side.
QPainterPath continuousRect(const QRectF& rect, double radius);

//! A capsule: a continuous rectangle whose radius is half its height.
QPainterPath capsule(const QRectF& rect);

//! `rect` inset by half of `lineWidth`, so that a stroke of that width stays inside it.
QRectF strokeInside(const QRectF& rect, double lineWidth);

} // namespace corvane::Shapes
