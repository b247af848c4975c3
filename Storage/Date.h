#pragma once

#include <chrono>

namespace corvane {

//! An instant as the store keeps it: wall-clock time, stored with millisecond precision.
using Date = std::chrono::system_clock::time_point;

} // namespace corvane
