#pragma once

namespace corvane {

//! The light or dark look that colours resolve against when they are drawn.
enum class Appearance { light, dark };

} // namespace corvane
