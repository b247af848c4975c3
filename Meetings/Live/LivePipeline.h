#pragma once

#include "Meetings/Live/LivePipelineDependencies.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace corvane {

//! The live side of a meeting: takes each lane's audio in capture order, on one time axis
//! from sample 0 of the meeting. This recording pipeline keeps what it is fed (a running
//! count per lane) and reports where speech begins from the signal's energy, so that the
//! silence limit and the call-audio check work; live transcription builds on it.
//! Thread-safe; `feed` and `finish` are called by the recorder only.
class LivePipeline {
public:
    using Source = MeetingSegmentRecord::Source;
    using SpeechCallback = std::function<void(Source)>;

    LivePipeline(std::int64_t meetingID, LivePipelineDependencies deps, SpeechCallback onSpeech);

    //! Takes the next samples of a lane.
    asio::awaitable<void> feed(std::vector<float> samples, Source source);
    //! Ends the meeting's live work; later feeds are ignored.
    asio::awaitable<void> finish();

    //! Samples taken so far in the lane.
    std::int64_t fedSamples(Source source) const;
    bool finished() const;

    //! 30 ms frames; a frame above this RMS is voiced.
    static constexpr std::size_t frameSize = 480;
    static constexpr float voicedRMS = 0.02F;
    //! Voiced frames after this many unvoiced ones (0.48 s) are a new start of speech.
    static constexpr int quietFrames = 16;

private:
    struct Lane {
        std::int64_t fed = 0;
        double frameEnergy = 0;
        std::size_t frameFill = 0;
        int quietRun = quietFrames; //!< the meeting begins quiet
    };

    std::int64_t meetingID_;
    LivePipelineDependencies deps_;
    SpeechCallback onSpeech_;
    mutable std::mutex lock_;
    std::array<Lane, 2> lanes_ {};
    bool finished_ = false;
};

} // namespace corvane
