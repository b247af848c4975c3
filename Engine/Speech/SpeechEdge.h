#pragma once

#include <cstdint>

namespace corvane {

//! Where speech starts or ends in a live stream, as a sample index counted from the first
//! sample of the stream.
struct SpeechEdge {
    enum class Kind { start, end };

    Kind kind = Kind::start;
    std::int64_t sample = 0;

    static SpeechEdge start(std::int64_t sample) { return { Kind::start, sample }; }
    static SpeechEdge end(std::int64_t sample) { return { Kind::end, sample }; }

    friend bool operator==(const SpeechEdge&, const SpeechEdge&) = default;
};

} // namespace corvane
