#pragma once

#include <cstdint>

namespace corvane {

//! This week's dictation, for the home page.
struct WeekStats {
    std::int64_t words = 0;
    std::int64_t dictations = 0;
    //! Time that typing the words at 40 a minute would take, less the time spent speaking,
    //! in seconds; never negative.
    double secondsSaved = 0;

    bool operator==(const WeekStats&) const = default;
};

} // namespace corvane
