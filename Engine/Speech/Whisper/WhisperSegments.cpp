#include "Engine/Speech/Whisper/WhisperSegments.h"

#include "Engine/Speech/Whisper/WhisperLogMel.h"

#include <algorithm>
#include <cctype>

namespace corvane {

namespace {

constexpr double secondsPerTimestamp = 0.02;
constexpr int framesPerTimestamp = 2; //!< mel frames per timestamp step
constexpr double secondsPerFrame = double(WhisperLogMel::hop) / WhisperLogMel::sampleRate;

bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

} // namespace

WhisperWindowSegments cutWindowSegments(const std::vector<int>& tokens, int timestampBegin, int segmentFrames,
                                        double offset, const std::function<std::string(const std::vector<int>&)>& decode)
{
    WhisperWindowSegments out;
    const auto isTime = [&](std::size_t i) { return tokens[i] >= timestampBegin; };
    const auto addSegment = [&](double start, double end, const std::vector<int>& part) {
        auto text = decode(part);
        if (end <= start || isBlank(text)) {
            return;
        }
        out.segments.push_back({ offset + start, offset + end, std::move(text) });
    };
    std::vector<std::size_t> cuts; // positions after each closed timestamp pair
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (isTime(i - 1) && isTime(i)) cuts.push_back(i);
    }
    const bool singleTimestampEnding = tokens.size() >= 2 && !isTime(tokens.size() - 2) && isTime(tokens.size() - 1);
    if (cuts.empty()) {
        // No closed pair: one segment up to the last timestamp, or over the whole window.
        double duration = double(segmentFrames) * secondsPerFrame;
        for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
            if (*it >= timestampBegin) {
                if (*it != timestampBegin) duration = double(*it - timestampBegin) * secondsPerTimestamp;
                break;
            }
        }
        addSegment(0.0, duration, tokens);
        out.advanceFrames = std::size_t(segmentFrames);
        return out;
    }
    if (singleTimestampEnding) cuts.push_back(tokens.size());
    std::size_t last = 0;
    for (std::size_t cut : cuts) {
        std::vector<int> part(tokens.begin() + std::ptrdiff_t(last), tokens.begin() + std::ptrdiff_t(cut));
        const double start = double(part.front() - timestampBegin) * secondsPerTimestamp;
        const double end = double(part.back() - timestampBegin) * secondsPerTimestamp;
        addSegment(start, end, part);
        last = cut;
    }
    if (singleTimestampEnding) {
        out.advanceFrames = std::size_t(segmentFrames); // the speech ended inside the window
        return out;
    }
    // The last segment may be cut off: the next window starts at its closing timestamp
    // (at least one step on, so that a window that closes at 0.00 cannot repeat forever).
    const int lastTimestamp = tokens[last - 1] - timestampBegin;
    out.advanceFrames = std::size_t(std::max(lastTimestamp, 1) * framesPerTimestamp);
    return out;
}

} // namespace corvane
