#pragma once

namespace corvane {

//! What a gesture of the dictate key asks of the dictation controller.
enum class GestureAction { start, stopAndInsert, lockHandsFree, cancel };

} // namespace corvane
