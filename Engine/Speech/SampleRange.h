#pragma once

#include <cstddef>

namespace corvane {

//! A half-open range of sample indices, [lower, upper).
struct SampleRange {
    std::size_t lower = 0;
    std::size_t upper = 0;

    std::size_t count() const { return upper > lower ? upper - lower : 0; }
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

} // namespace corvane
