/*
 * Turns window probabilities into speech with two thresholds: speech begins at the start threshold
 * and ends once a silence that began under the end threshold has lasted long enough. segments
 * feeds a whole buffer through a Segmenter and then adds the margins. advance applies similar
 * rules to a stream, keeps its position and open speech in the caller's state between blocks, and
 * gives out at most one edge per call. Both work in samples, and windows must come in order.
 */
#include "Engine/Speech/Silero/SpeechSegmentation.h"

#include "Engine/Speech/Silero/SileroNetwork.h"

#include <algorithm>

namespace corvane::SpeechSegmentation {

namespace {

constexpr std::int64_t window = std::int64_t(SileroNetwork::windowSize);
// Window positions start at 0 and grow, so -1 cannot be mistaken for one.
constexpr std::int64_t none = -1;

struct Span {
    std::int64_t start;
    std::int64_t end;
};

//! The sample limits of the settings.
struct Limits {
    std::int64_t minSpeech;
    std::int64_t minSilence;
    std::int64_t maxSpeech;
    std::int64_t padding;
    std::int64_t minSilenceAtMax;
    float start;
    float end;
    float split;

    Limits(const SegmentationSettings& s, const DetectorConfiguration& d)
        : minSpeech(samplesFromSeconds(s.minSpeechDuration)), minSilence(samplesFromSeconds(s.minSilenceDuration)),
          maxSpeech(samplesFromSeconds(s.maxSpeechDuration)), padding(samplesFromSeconds(s.speechPadding)),
          minSilenceAtMax(samplesFromSeconds(s.minSilenceAtMaxSpeech)), start(d.startThreshold),
          end(s.endThreshold(d.startThreshold)), split(s.silenceThresholdForSplit)
    {
    }
};

//! The segments before margins, one window at a time.
class Segmenter {
public:
    Segmenter(const Limits& limits, bool useLongestSilence) : limits_(limits), useLongestSilence_(useLongestSilence) {}

    // The order of the steps matters. Split silences are tracked before speech can open, so the
    // opening window is not counted among them. A loud window clears the pending end before the
    // length test, so a split there cannot fall back on a silence that is already over.
    void window(std::int64_t at, float probability)
    {
        if (speaking_) {
            trackSplitSilence(at, probability);
        }
        if (probability >= limits_.start) {
            // Only a window at or above the start threshold cancels a pending end. One between the
            // two thresholds leaves it standing, and its time counts towards the silence.
            pendingEnd_ = none;
            if (!speaking_) {
                speaking_ = true;
                start_ = at;
                quiet_.clear();
                quietStart_ = none;
            }
        }
        while (speaking_ && at + corvane::SpeechSegmentation::window - start_ > limits_.maxSpeech) {
            splitLongSpeech(at);
        }
        if (speaking_ && probability < limits_.end) {
            if (pendingEnd_ == none) {
                pendingEnd_ = at;
            }
            // The silence is measured to the end of this window: with a limit of 1024 samples,
            // silent windows at 5120 and 5632 give 5632 + 512 - 5120 = 1024, and the speech ends
            // at 5120.
            if (at + corvane::SpeechSegmentation::window - pendingEnd_ >= limits_.minSilence) {
                close(pendingEnd_);
            }
        }
    }

    //! Speech still on at the end of the buffer ends there, or where a silence under way
    //! at the end began.
    std::vector<Span> finish(std::int64_t total)
    {
        if (speaking_) {
            close(pendingEnd_ != none ? pendingEnd_ : total);
        }
        // The list is moved out, so a segmenter serves one buffer only.
        return std::move(segments_);
    }

private:
    //! Silences inside the speech (probability under the split threshold) where a segment
    //! that grows too long may be cut.
    void trackSplitSilence(std::int64_t at, float probability)
    {
        // A silence is recorded only when a window at or above the split threshold ends it, so one
        // still under way is not in quiet_. A silence from 1024 to a window at 3072 counts as 2048
        // samples.
        if (probability < limits_.split) {
            if (quietStart_ == none) {
                quietStart_ = at;
            }
            return;
        }
        if (quietStart_ != none && at - quietStart_ >= limits_.minSilenceAtMax) {
            quiet_.push_back({ quietStart_, at });
        }
        quietStart_ = none;
    }

    //! The segment would pass the longest length with the window at `at`: end it at the
    //! longest silence inside it, else at the silence it is in, else right here.
    void splitLongSpeech(std::int64_t at)
    {
        if (useLongestSilence_ && !quiet_.empty()) {
            // Of equally long silences the earliest is taken, since max_element returns the first.
            const auto longest = std::max_element(quiet_.begin(), quiet_.end(), [](const Span& a, const Span& b) {
                return a.end - a.start < b.end - b.start;
            });
            // Copied because the erase below invalidates the iterator. The silence cut at and
            // those before it now lie outside the speech and are dropped; later ones stay for the
            // next cut. Speech goes on from the end of the cut, and window tests the remainder
            // again.
            const Span cut = *longest;
            segments_.push_back({ start_, cut.start });
            start_ = cut.end;
            quiet_.erase(quiet_.begin(), longest + 1);
            return;
        }
        if (pendingEnd_ != none) {
            close(pendingEnd_);
            return;
        }
        // The next piece begins where this one ends, so the gap is 0 and segments adds no margin
        // between them.
        segments_.push_back({ start_, at });
        start_ = at;
        quiet_.clear();
        quietStart_ = none;
    }

    // Speech shorter than the minimum is dropped, but the state is reset either way. With a
    // minimum of 4000 samples, speech from 1024 to 4608 lasts 3584 and is not kept.
    void close(std::int64_t end)
    {
        if (end - start_ >= limits_.minSpeech) {
            segments_.push_back({ start_, end });
        }
        speaking_ = false;
        pendingEnd_ = none;
        quiet_.clear();
        quietStart_ = none;
    }

    // Held by reference, so the limits must outlive the segmenter; segments declares them first.
    const Limits& limits_;
    const bool useLongestSilence_;
    bool speaking_ = false;
    std::int64_t start_ = 0;
    std::int64_t pendingEnd_ = none; //!< none, or the first sample of the silence that may end the speech
    std::int64_t quietStart_ = none;
    std::vector<Span> quiet_;
    std::vector<Span> segments_;
};

} // namespace

std::vector<SampleRange> segments(const std::vector<float>& probabilities, std::size_t sampleCount,
                                  const SegmentationSettings& settings, const DetectorConfiguration& detector)
{
    const Limits limits(settings, detector);
    Segmenter segmenter(limits, settings.useMaxPossibleSilenceAtMaxSpeech);
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        segmenter.window(std::int64_t(i) * window, probabilities[i]);
    }
    const auto total = std::int64_t(sampleCount);
    auto spans = segmenter.finish(total);

    std::vector<SampleRange> out;
    out.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::int64_t start = spans[i].start - limits.padding;
        std::int64_t end = spans[i].end + limits.padding;
        if (i > 0) {
            const std::int64_t gap = spans[i].start - spans[i - 1].end;
            // Margins that would overlap share the gap instead. With a margin of 800 and a gap of
            // 1001, this start moves back by 500 and the previous end moves on by 1001 - 500 =
            // 501, so the two meet without overlapping, odd gaps included.
            if (gap < 2 * limits.padding) {
                start = spans[i].start - gap / 2;
            }
        }
        if (i + 1 < spans.size()) {
            const std::int64_t gap = spans[i + 1].start - spans[i].end;
            if (gap < 2 * limits.padding) {
                end = spans[i].end + gap - gap / 2;
            }
        }
        // The start is clamped first because it is the lower bound for the end, which keeps a
        // range from running backwards.
        start = std::clamp<std::int64_t>(start, 0, total);
        end = std::clamp<std::int64_t>(end, start, total);
        out.push_back({ std::size_t(start), std::size_t(end) });
    }
    return out;
}

std::optional<SpeechEdge> advance(VoiceActivityStreamState& state, const std::vector<float>& probabilities,
                                  const SegmentationSettings& settings, const DetectorConfiguration& detector)
{
    const Limits limits(settings, detector);
    std::optional<SpeechEdge> edge;
    const auto stop = [&state] {
        state.speaking = false;
        state.startReported = false;
        state.pendingEnd.reset();
    };
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        // Positions count from the start of the stream: after a first block of four windows the
        // next one begins at 2048.
        const std::int64_t at = state.samplesProcessed + std::int64_t(i) * window;
        const float probability = probabilities[i];
        if (probability >= limits.start) {
            state.pendingEnd.reset();
            if (!state.speaking) {
                state.speaking = true;
                state.startReported = false;
                state.speechStart = at;
            }
        } else if (state.speaking && probability < limits.end) {
            if (!state.pendingEnd) {
                state.pendingEnd = at;
            }
            // The pending end lives in the state, so a silence may begin in one block and be
            // completed in a later one.
            if (at + window - *state.pendingEnd >= limits.minSilence) {
                if (!state.startReported) {
                    stop(); // shorter than the shortest speech: never reported
                } else if (!edge) {
                    // When this block already has an edge, this branch is skipped and the pending
                    // end stays set. The end is then given by a later window under the end
                    // threshold, unless speech resumes first.
                    edge = SpeechEdge::end(*state.pendingEnd + limits.padding);
                    stop();
                }
            }
        }
        // Speech is reported once it has lasted the shortest speech kept.
        if (state.speaking && !state.startReported && !edge && !state.pendingEnd &&
            at + window - state.speechStart >= limits.minSpeech) {
            // The margin may reach back before the stream: a start at 512 with a margin of 800
            // gives 0.
            edge = SpeechEdge::start(std::max<std::int64_t>(0, state.speechStart - limits.padding));
            state.startReported = true;
        }
        // Only speech whose start was reported can be ended here, so the caller gets no end
        // without a start. No margin is added, since speech may begin anew with the very next
        // window.
        if (state.speaking && state.startReported && !edge && at + window - state.speechStart > limits.maxSpeech) {
            edge = SpeechEdge::end(at);
            stop();
        }
    }
    // Moved on only after the loop, because the positions above are computed from the old value.
    state.samplesProcessed += std::int64_t(probabilities.size()) * window;
    return edge;
}

} // namespace corvane::SpeechSegmentation
