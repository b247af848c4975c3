#pragma once

namespace corvane {

//! How a running dictation ends: `hold` stops when the dictate key is released,
//! `handsFree` (locked by a double tap) stops at the next press.
enum class DictationMode { hold, handsFree };

} // namespace corvane
