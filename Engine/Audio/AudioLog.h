#pragma once

#include "Base/Log.h"

namespace corvane {

//! The capture code's logger.
inline constexpr Logger audioLog { LogCategory::audio };

} // namespace corvane
