#pragma once

#include "Base/Error.h"

namespace corvane {

//! Global key events cannot be heard in this session (no X server with XInput 2, or no
//! readable input device).
class HotkeyTapUnavailable : public Error {
public:
    using Error::Error;
};

} // namespace corvane
