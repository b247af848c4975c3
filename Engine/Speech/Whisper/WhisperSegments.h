#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

//! A stretch of text between two timestamps the model gave, in seconds from the first sample.
struct WhisperSegment {
    double start = 0;
    double end = 0;
    std::string text;

    friend bool operator==(const WhisperSegment&, const WhisperSegment&) = default;
};

//! The segments of one decoded window and where the next window starts.
struct WhisperWindowSegments {
    std::vector<WhisperSegment> segments; //!< in order; none is empty or without duration
    std::size_t advanceFrames = 0;        //!< mel frames from this window's start to the next
};

//! Cuts a window's sampled tokens (timestamps from `timestampBegin` on) into segments at its
//! closed timestamp pairs. A segment whose text is only white space, or which starts where it
//! ends, is dropped with its text: the model writes such pieces over silence and at window
//! edges. `segmentFrames` is the window's length in mel frames; `offset` its start in seconds;
//! `decode` turns tokens into text.
WhisperWindowSegments cutWindowSegments(const std::vector<int>& tokens, int timestampBegin, int segmentFrames,
                                        double offset, const std::function<std::string(const std::vector<int>&)>& decode);

} // namespace corvane
