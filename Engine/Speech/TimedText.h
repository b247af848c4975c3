#pragma once

#include <string>

namespace corvane {

//! A piece of recognised text with its span in seconds from the first sample of the
//! buffer it came from.
struct TimedText {
    double start = 0;
    double end = 0;
    std::string text;

    friend bool operator==(const TimedText&, const TimedText&) = default;
};

} // namespace corvane
