/*
 * Turns the samples of two lanes into stored transcript lines. A feed passes "them" audio to the
 * diarizer, then cuts either lane into phrases with the segmenter and the detector's edges.
 * Phrases go through `queue_` to one consumer task, which comes back to the strand to transcribe
 * each and save or hold its line. Held lines are looked at again whenever "them" audio arrives,
 * and `finish` flushes the lanes, waits for the consumer and settles what is left.
 */
#include "Meetings/Live/LivePipeline.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/Task.h"
#include "Base/Whitespace.h"
#include "Meetings/Transcript/EchoFilter.h"

#include <algorithm>

namespace corvane {

namespace {

const Logger logger(LogCategory::meetings);

// Turns sample positions into seconds: 48,000 samples are 3 s.
constexpr double sampleRate = 16000;

} // namespace

LivePipeline::LivePipeline(std::int64_t meetingID, LivePipelineDependencies deps, SpeechCallback onSpeech,
                           asio::any_io_executor base)
    : Actor(std::move(base)), meetingID_(meetingID), deps_(std::move(deps)), onSpeech_(std::move(onSpeech))
{
    lanes_.emplace(Source::you, Lane {});
    lanes_.emplace(Source::them, Lane {});
}

LivePipeline::~LivePipeline()
{
    queue_.finish();
}

asio::awaitable<void> LivePipeline::feed(std::vector<float> samples, Source source)
{
    // Returned, not awaited here: a capturing temporary inside a co_await expression is
    // destroyed twice by this compiler.
    return isolated<void>([self = shared_from_this(), samples = std::move(samples), source]() mutable {
        return self->feedOnStrand(std::move(samples), source);
    });
}

asio::awaitable<void> LivePipeline::finish()
{
    return isolated<void>([self = shared_from_this()] { return self->finishOnStrand(); });
}

LivePipeline::Lane& LivePipeline::lane(Source source)
{
    return lanes_.try_emplace(source).first->second;
}

asio::awaitable<void> LivePipeline::feedOnStrand(std::vector<float> samples, Source source)
{
    // Checked on the strand, so a feed that was still waiting for its turn when `finish` began is
    // dropped too.
    if (finishing_) {
        co_return;
    }
    fed_[index(source)] += std::int64_t(samples.size());
    if (source == Source::them) {
        themFed_ += std::int64_t(samples.size());
        // The diarizer goes first, so that `releaseHeld` sees the new turns, the new final time
        // and the longer `themFed_` together.
        feedDiarizer(samples);
        releaseHeld();
    }
    auto appended = lane(source).segmenter.append(samples);
    // A phrase that `append` completes by itself is queued before the detector's edges for the
    // same samples are applied.
    if (appended.phrase) {
        enqueue(std::move(*appended.phrase), source);
    }
    auto detecting = detect(std::move(appended.blocks), source);
    co_await std::move(detecting);
}

// After a failure `finalizedThrough_` stays where it was. Held lines are then not stuck: they
// leave through the `holdSamples` limit as more audio comes in.
void LivePipeline::feedDiarizer(const std::vector<float>& samples)
{
    if (!deps_.diarizer) {
        return;
    }
    try {
        auto update = deps_.diarizer->feed(samples);
        assigner_.add(update.spans);
        finalizedThrough_ = update.finalUpTo;
    } catch (...) {
        logger.error("Live diarizer failed: %s", describe(std::current_exception()).c_str());
    }
}

asio::awaitable<void> LivePipeline::detect(std::vector<std::vector<float>> blocks, Source source)
{
    for (auto& block : blocks) {
        // Without a detector there are no edges, so phrases come only from the segmenter's
        // `append` and the final flush.
        if (!deps_.vad) {
            co_return;
        }
        std::pair<VoiceActivityStream, std::optional<SpeechEdge>> result;
        try {
            // Read before the call, written back after it: the lane may have moved on meanwhile
            // only through this same loop, since its owner awaits each feed.
            auto processing = deps_.vad->process(std::move(block), lane(source).vad);
            result = co_await std::move(processing);
        } catch (...) {
            logger.error("Live VAD failed: %s", describe(std::current_exception()).c_str());
            // The lane's detector state is not replaced, and the next block goes on from the one
            // it has.
            continue;
        }
        auto& current = lane(source);
        current.vad = std::move(result.first);
        if (!result.second) {
            continue;
        }
        if (result.second->kind == SpeechEdge::Kind::start && onSpeech_) {
            onSpeech_(source);
        }
        if (auto phrase = current.segmenter.edge(*result.second)) {
            enqueue(std::move(*phrase), source);
        }
    }
}

void LivePipeline::enqueue(Phrase phrase, Source source)
{
    // 4,799 samples are dropped, 4,800 are kept. Dropping comes before the count, so `backlog_`
    // holds only phrases the consumer will get.
    if (std::int64_t(phrase.samples.size()) < minPhraseSamples) {
        return;
    }
    startConsumer();
    // Counted before the phrase is handed over, or the consumer's decrement could come first and
    // show a backlog of -1.
    const auto waiting = ++backlog_;
    largestBacklog_ = std::max(largestBacklog_.load(), waiting);
    queue_.yield({ std::move(phrase), source });
}

void LivePipeline::startConsumer()
{
    // `consumer_` is never reset, so a pipeline starts at most one consumer, and none if no phrase
    // is long enough.
    if (consumer_) {
        return;
    }
    consumer_ = SharedResult<bool>::make();
    // Held weakly because the destructor is what ends the queue of an abandoned pipeline; a strong
    // pointer in the waiting task would keep that destructor from running.
    std::weak_ptr<LivePipeline> weak = shared_from_this();
    spawnTask(
        backgroundExecutor(),
        [weak, queue = queue_]() -> asio::awaitable<void> {
            while (auto next = co_await queue.next()) {
                auto self = weak.lock();
                if (!self) {
                    continue; // the meeting is gone: read on until the stream ends
                }
                auto consuming = self->isolated<void>(
                    [self, phrase = std::move(next->first), source = next->second]() mutable {
                        return self->consume(std::move(phrase), source);
                    });
                // Awaited before the next phrase is read, which keeps transcription to one phrase
                // at a time and in queue order.
                co_await std::move(consuming);
            }
        },
        [done = consumer_](std::exception_ptr error) {
            if (error && !isCancellation(error)) {
                logger.error("The live transcription stopped: %s", describe(error).c_str());
            }
            // Delivered after an error as well, so that the wait in `finish` returns.
            done->succeed(true);
        });
}

asio::awaitable<void> LivePipeline::consume(Phrase phrase, Source source)
{
    // Lowered before transcription starts, so the phrase being transcribed no longer counts as
    // waiting.
    --backlog_;
    const auto count = static_cast<long>(phrase.samples.size());
    std::string text;
    try {
        if (!deps_.transcribe) {
            throw std::runtime_error("no speech model");
        }
        auto transcribing = deps_.transcribe(phrase.samples);
        text = co_await std::move(transcribing);
    } catch (...) {
        logger.error("Meeting phrase of %ld samples failed to transcribe: %s", count,
                     describe(std::current_exception()).c_str());
        co_return;
    }
    if (deps_.vocabulary) {
        text = deps_.vocabulary(text);
    }
    // Trimmed after the vocabulary, so a text it reduces to blanks is dropped as well.
    text = trimWhitespace(text);
    if (text.empty()) {
        co_return;
    }
    MeetingSegmentRecord line;
    line.meetingID = meetingID_;
    line.source = source;
    // A phrase from sample 32,000 to 56,000 becomes a line from 2.0 s to 3.5 s.
    line.start = double(phrase.startSample) / sampleRate;
    line.end = double(phrase.endSample()) / sampleRate;
    line.text = std::move(text);
    line.isFinal = false;
    if (source == Source::you) {
        save(std::move(line));
    } else if (deps_.diarizer) {
        // The hold is counted from now, not from when the words were spoken. The release right
        // after it lets a line go at once when its speaker is already final.
        held_.push_back({ std::move(line), themFed_ });
        releaseHeld();
    } else {
        saveRemovingEcho(std::move(line), std::nullopt);
    }
}

void LivePipeline::releaseHeld()
{
    auto waiting = std::move(held_);
    held_.clear();
    std::vector<Held> kept;
    for (auto& entry : waiting) {
        const auto speaker = assigner_.speaker(entry.segment.start, entry.segment.end, minSpeakerOverlap);
        // A line ending at 12.0 s waits while turns are final only up to 11.5 s, even if a speaker
        // fits, as that choice may still change. Held at 200,000 fed samples, it is saved at
        // 248,000 at the latest, with the best speaker known then or none.
        if (entry.segment.end <= finalizedThrough_ && speaker) {
            saveRemovingEcho(std::move(entry.segment), speaker);
        } else if (themFed_ - entry.since < holdSamples) {
            kept.push_back(std::move(entry));
        } else {
            saveRemovingEcho(std::move(entry.segment), speaker);
        }
    }
    held_ = std::move(kept);
}

void LivePipeline::save(MeetingSegmentRecord line)
{
    // Covers the echo whose "them" line was stored first; `saveRemovingEcho` covers the other
    // order.
    for (const auto& them : savedThem_) {
        if (EchoFilter::isEcho(line, them)) {
            return;
        }
    }
    try {
        // The returned record is kept rather than `line`, because a later deletion needs its id.
        savedYou_.push_back(deps_.store.insertSegment(line));
    } catch (...) {
        logger.error("Couldn't save a live meeting line: %s", describe(std::current_exception()).c_str());
    }
}

void LivePipeline::saveRemovingEcho(MeetingSegmentRecord line, std::optional<std::int64_t> speaker)
{
    line.speaker = speaker;
    MeetingSegmentRecord stored;
    try {
        stored = deps_.store.insertSegment(line);
    } catch (...) {
        logger.error("Couldn't save a live meeting line: %s", describe(std::current_exception()).c_str());
        // Leaves before the echo check: a "you" line must not be deleted in favour of a line that
        // was never stored.
        return;
    }
    savedThem_.push_back(stored);
    std::vector<MeetingSegmentRecord> kept;
    for (auto& you : savedYou_) {
        if (!EchoFilter::isEcho(you, stored)) {
            kept.push_back(std::move(you));
            continue;
        }
        try {
            deps_.store.deleteSegment(*you.id);
        } catch (...) {
            logger.error("Couldn't delete an echoed meeting line: %s", describe(std::current_exception()).c_str());
            // The line is still in the store, so it stays in the list and is compared with later
            // "them" lines too.
            kept.push_back(std::move(you));
        }
    }
    savedYou_ = std::move(kept);
}

asio::awaitable<void> LivePipeline::finishOnStrand()
{
    if (finishing_) {
        co_return;
    }
    // Set before the first suspension, so feeds that run during the wait below add nothing.
    finishing_ = true;
    for (const auto source : { Source::you, Source::them }) {
        if (auto phrase = lane(source).segmenter.flush()) {
            enqueue(std::move(*phrase), source);
        }
    }
    // Comes after the flush, whose phrases must be in the queue before it is closed.
    queue_.finish();
    if (consumer_) {
        auto consumer = consumer_;
        // Suspending here frees the strand, which the consumer needs for its remaining `consume`
        // calls.
        co_await consumer->wait();
    }
    if (deps_.diarizer) {
        try {
            // Done after the consumer has ended, when no more lines can join `held_`, so the loop
            // below sees them all with the diarizer's last turns.
            assigner_.add(deps_.diarizer->finish());
        } catch (...) {
            logger.error("Live diarizer finish failed: %s", describe(std::current_exception()).c_str());
        }
    }
    // No final time or hold limit applies any more: a line without a fitting speaker is saved
    // without one.
    for (auto& entry : held_) {
        const auto speaker = assigner_.speaker(entry.segment.start, entry.segment.end, minSpeakerOverlap);
        saveRemovingEcho(std::move(entry.segment), speaker);
    }
    held_.clear();
    finished_ = true;
}

} // namespace corvane
