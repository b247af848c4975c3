#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace corvane {

//! Whether the call delivers any audio at all: a system lane of nothing but exact zeros for
//! a minute after the user has spoken means capture reaches no call. Not synchronised.
struct CallAudioCheck {
    enum class Result { noCallAudio, callAudioHeard };

    std::int64_t themSamples = 0; //!< system samples delivered so far
    bool themSilent = true; //!< every one of them was exactly 0
    bool heardYou = false; //!< the user has spoken
    bool fired = false; //!< `noCallAudio` was reported

    //! More than this many all-zero samples (60 s) make a silent call.
    static constexpr std::int64_t silentLimit = 959999;

    //! Counts a system chunk (gap fills excluded).
    std::optional<Result> feed(std::span<const float> samples)
    {
        themSamples += std::int64_t(samples.size());
        if (!themSilent) {
            return std::nullopt;
        }
        for (const float sample : samples) {
            if (sample != 0.0F) {
                themSilent = false;
                return fired ? std::optional(Result::callAudioHeard) : std::nullopt;
            }
        }
        return takeSilence();
    }

    //! The user's speech began; may complete the silent-call condition.
    std::optional<Result> userSpoke()
    {
        heardYou = true;
        return themSilent ? takeSilence() : std::nullopt;
    }

private:
    std::optional<Result> takeSilence()
    {
        if (fired || !heardYou || themSamples <= silentLimit) {
            return std::nullopt;
        }
        fired = true;
        return Result::noCallAudio;
    }
};

} // namespace corvane
