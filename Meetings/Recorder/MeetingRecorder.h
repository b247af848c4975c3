#pragma once

#include "Base/Actor.h"
#include "Base/AsyncStream.h"
#include "Base/Clock.h"
#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Engine/Audio/AudioStreaming.h"
#include "Engine/Audio/StallCheck.h"
#include "Meetings/Files/MeetingFiles.h"
#include "Meetings/Files/PCMWriter.h"
#include "Meetings/Files/StreamClock.h"
#include "Meetings/Live/LivePipeline.h"
#include "Meetings/Recorder/CallAudioCheck.h"
#include "Meetings/Recorder/MeetingRecorderEvents.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace corvane {

//! Records the two lanes of one meeting: the microphone ("you") and the call's system audio
//! ("them"), each to its PCM file on one time axis (gaps filled with zeros), and hands what
//! it wrote to the live pipeline. Audio goes to disk before anything else sees it, and the
//! pipeline is fed from a queue of its own, so a slow pipeline never keeps audio from the
//! disk. It reports levels, speech, a call without audio, stalled and lost lanes and a full
//! disk through `MeetingRecorderEvents`.
//!
//! Must be owned by a `std::shared_ptr`. Members run on the actor's strand; the capture
//! callbacks touch only the stall checks (under their lock) and the lanes' queues.
class MeetingRecorder final : public Actor, public std::enable_shared_from_this<MeetingRecorder> {
public:
    using Source = MeetingSegmentRecord::Source;

    //! Which lanes started.
    struct Lanes {
        bool mic = false;
        bool system = false;
        bool operator==(const Lanes&) const = default;
    };

    MeetingRecorder(std::int64_t meetingID, std::shared_ptr<AudioStreaming> mic, std::shared_ptr<AudioStreaming> system,
                    MeetingFiles files, LivePipelineDependencies deps, StreamClock clock, MeetingRecorderEvents events,
                    Sleeper sleep);
    ~MeetingRecorder() override;

    //! Creates the folder and both files and starts the microphone, then the system audio.
    //! Throws when the folder or a file can't be made, when neither lane starts (the
    //! microphone's error), or `Cancelled` once a stop has begun. Later calls share the start.
    asio::awaitable<Lanes> start();
    //! Ends both lanes, writes and feeds what they still hold, closes the files and finishes
    //! the pipeline. Never throws; later calls share the stop. Waits for a start in progress.
    asio::awaitable<void> stop();

    //! The meeting's live pipeline (for its owner's inspection).
    const std::shared_ptr<LivePipeline>& pipeline() const { return pipeline_; }

    //! A gap longer than this (five minutes) is a jump of the clock: the fill is capped here.
    static constexpr std::int64_t maxFill = 16000LL * 300;
    //! Watcher ticks without audio that make a stall.
    static constexpr std::int64_t stallTicks = 5;

private:
    struct LaneInput {
        AsyncStream<AudioChunk> chunks; //!< capture → writer
        AsyncStream<std::vector<float>> feed; //!< writer → pipeline
    };

    asio::awaitable<Lanes> startSources();
    asio::awaitable<void> finishAll();
    asio::awaitable<void> consume(AsyncStream<AudioChunk> chunks, Source source);
    asio::awaitable<void> feedPipeline(AsyncStream<std::vector<float>> feed, Source source);
    void write(const AudioChunk& chunk, Source source);
    void streamEnded(Source source);
    asio::awaitable<void> watchStalls();
    void speechHeard(Source source);
    void fail(MeetingStopReason reason);
    std::shared_ptr<SharedResult<bool>> spawnTracked(std::function<asio::awaitable<void>()> work);
    std::shared_ptr<AudioStreaming> stream(Source source) const { return source == Source::you ? mic_ : system_; }

    std::int64_t meetingID_;
    std::shared_ptr<AudioStreaming> mic_;
    std::shared_ptr<AudioStreaming> system_;
    MeetingFiles files_;
    StreamClock clock_;
    MeetingRecorderEvents events_;
    std::shared_ptr<LivePipeline> pipeline_;
    struct Checks {
        std::mutex lock;
        CallAudioCheck call;
        std::map<Source, StallCheck> stalls;
    };
    std::shared_ptr<Checks> checks_ = std::make_shared<Checks>(); //!< shared with capture and the pipeline
    Sleeper sleep_;
    TaskHandle watcher_;
    std::shared_ptr<SharedResult<bool>> watcherDone_;
    std::map<Source, std::unique_ptr<PCMWriter>> writers_;
    std::map<Source, LaneInput> inputs_; //!< the lanes that started
    std::vector<std::shared_ptr<SharedResult<bool>>> consumers_; //!< writers, then feeders
    std::vector<std::shared_ptr<SharedResult<bool>>> feeders_;
    std::set<Source> lost_;
    std::optional<MeetingStopReason> failure_;
    std::shared_ptr<SharedResult<Lanes>> starting_;
    std::shared_ptr<SharedResult<bool>> stopping_;
    bool shutDown_ = false; //!< `finishAll` has run
};

} // namespace corvane
