#pragma once

#include "Base/Actor.h"
#include "Base/AsyncStream.h"
#include "Base/SharedResult.h"
#include "Engine/Speech/Phrase.h"
#include "Engine/Speech/PhraseSegmenter.h"
#include "Engine/Speech/VoiceActivityStream.h"
#include "Meetings/Live/LivePipelineDependencies.h"
#include "Meetings/Transcript/SpeakerAssigner.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

//! The live transcript of one running meeting. Each lane (the microphone "you" and the
//! system audio "them") is cut into phrases by the streaming detector and the phrase
//! segmenter; phrases go into an unbounded queue that one consumer task drains behind the
//! capture, transcribing one phrase at a time. Lines are stored at once as non-final
//! segments: "them" lines wait for the live diarizer to name their speaker (or for 3 s more
//! of system audio), and "you" lines that only echo a stored "them" line are not kept.
//!
//! An actor: every member runs on its strand. `feed` suspends at each detector call, so the
//! consumer's phrases interleave with feeding there; the diarizer is synchronous and runs on
//! the strand. Must be owned by a std::shared_ptr (the consumer holds it weakly). Failures
//! are logged in "meetings" and never reach the caller.
class LivePipeline final : public Actor, public std::enable_shared_from_this<LivePipeline> {
public:
    using Source = MeetingSegmentRecord::Source;
    using SpeechCallback = std::function<void(Source)>;

    //! Audio kept before a phrase's start edge (0.25 s).
    static constexpr std::int64_t padSamples = 4000;
    //! A phrase is cut at this length (15 s).
    static constexpr std::int64_t maxPhraseSamples = 240'000;
    //! Shorter phrases (0.3 s) are never transcribed.
    static constexpr std::int64_t minPhraseSamples = 4800;
    //! A held "them" line is saved after this much more system audio (3 s), speaker or not.
    static constexpr std::int64_t holdSamples = 48'000;
    //! The share of a line its speaker must cover.
    static constexpr double minSpeakerOverlap = 0.5;

    //! Starts no task. `onSpeech` runs on the strand at each start of speech and must not block.
    LivePipeline(std::int64_t meetingID, LivePipelineDependencies deps, SpeechCallback onSpeech,
                 asio::any_io_executor base = backgroundExecutor());
    //! Ends the phrase queue, so a consumer still reading it ends too.
    ~LivePipeline() override;

    //! The next samples of one lane (16 kHz mono, any length). The owner awaits each call
    //! before feeding the lane's next chunk. Never throws.
    asio::awaitable<void> feed(std::vector<float> samples, Source source);
    //! Called once, after the last feed: returns when every phrase has been transcribed and
    //! every line saved. Later feeds are ignored.
    asio::awaitable<void> finish();

    //! Samples fed so far in the lane (any thread).
    std::int64_t fedSamples(Source source) const { return fed_[index(source)].load(); }
    //! Whether `finish` has completed (any thread).
    bool finished() const { return finished_.load(); }
    //! Phrases queued and not yet consumed; the largest number seen so far (any thread).
    std::int64_t backlog() const { return backlog_.load(); }
    std::int64_t largestBacklog() const { return largestBacklog_.load(); }

private:
    //! The state of one lane.
    struct Lane {
        PhraseSegmenter segmenter { padSamples, maxPhraseSamples };
        VoiceActivityStream vad; //!< the detector's state for this lane
    };
    //! A "them" line waiting for its speaker, with `themFed` when it was held.
    struct Held {
        MeetingSegmentRecord segment;
        std::int64_t since = 0;
    };
    using Queued = std::pair<Phrase, Source>;

    static std::size_t index(Source source) { return source == Source::you ? 0 : 1; }

    asio::awaitable<void> feedOnStrand(std::vector<float> samples, Source source);
    asio::awaitable<void> finishOnStrand();
    //! Runs the lane's new blocks through the detector, applying its edges.
    asio::awaitable<void> detect(std::vector<std::vector<float>> blocks, Source source);
    void feedDiarizer(const std::vector<float>& samples);
    void enqueue(Phrase phrase, Source source);
    void startConsumer();
    asio::awaitable<void> consume(Phrase phrase, Source source);
    void releaseHeld();
    void save(MeetingSegmentRecord line);
    void saveRemovingEcho(MeetingSegmentRecord line, std::optional<std::int64_t> speaker);
    Lane& lane(Source source);

    const std::int64_t meetingID_;
    LivePipelineDependencies deps_;
    SpeechCallback onSpeech_;
    AsyncStream<Queued> queue_; //!< the phrase queue, unbounded
    std::shared_ptr<SharedResult<bool>> consumer_; //!< set once the consumer runs; done when it ends
    std::map<Source, Lane> lanes_;
    SpeakerAssigner assigner_;
    double finalizedThrough_ = 0; //!< seconds of "them" up to which the diarizer's turns are final
    std::int64_t themFed_ = 0;
    std::vector<Held> held_;
    std::vector<MeetingSegmentRecord> savedYou_;
    std::vector<MeetingSegmentRecord> savedThem_;
    bool finishing_ = false;

    std::array<std::atomic<std::int64_t>, 2> fed_ {};
    std::atomic<bool> finished_ { false };
    std::atomic<std::int64_t> backlog_ { 0 };
    std::atomic<std::int64_t> largestBacklog_ { 0 };
};

} // namespace corvane
