/*
 * Runs the state machine of a dictation up to the point where the stop chain takes over. Gestures,
 * buttons and timers end in a few private steps, which change the state through one setter that
 * tells the observers. Recorder calls pass through a queue, so a stop can't overtake its start. A
 * new recording, an effective cancel or a card from outside raises the generation, and timers and
 * capture callbacks that find a different number do nothing.
 */
#include "Dictation/DictationController.h"

#include "Base/Log.h"

#include <asio/post.hpp>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);
} // namespace

DictationController::DictationController(asio::any_io_executor mainExecutor, DictationDependencies deps)
    : executor_(std::move(mainExecutor)), deps_(std::move(deps))
{
}

DictationController::~DictationController()
{
    limitTimer_.cancel();
    cardTimer_.cancel();
}

// Half the recording's length, but at least the minimum: 60 s of audio gives 120 s, 600 s gives
// 300 s. The two meet at 240 s.
std::chrono::nanoseconds DictationController::transcriptionTimeout(double seconds)
{
    const auto half = std::chrono::duration<double>(seconds * 0.5);
    const auto limit = std::max(half, std::chrono::duration<double>(minimumTranscriptionTimeout));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
}

void DictationController::handle(const std::vector<GestureAction>& actions)
{
    for (const auto action : actions) {
        using Kind = DictationState::Kind;
        // Read anew for each action, so a start followed by a lock in the same batch finds the
        // recording that the start has just begun.
        const auto kind = state_.kind;
        switch (action) {
        case GestureAction::start:
            if (kind == Kind::idle || kind == Kind::card) {
                startRecording();
            }
            break;
        case GestureAction::stopAndInsert: stop(false); break;
        case GestureAction::lockHandsFree:
            if (kind == Kind::recording && state_.mode == DictationMode::hold) {
                // Only the mode changes; the recording, its start time and its limit timer carry
                // on.
                setState(DictationState::recording(DictationMode::handsFree));
            }
            break;
        case GestureAction::cancel: cancelDictation(); break;
        }
    }
}

void DictationController::stop()
{
    stop(false);
}

void DictationController::cancel()
{
    cancelDictation();
}

void DictationController::show(DictationCard card)
{
    // A running dictation has precedence: the card is dropped, not kept for later.
    if (state_.kind != DictationState::Kind::idle && state_.kind != DictationState::Kind::card) {
        return;
    }
    // The new number makes the previous card's timer harmless even if its sleep has already ended.
    ++generation_;
    cardTimer_.cancel();
    showCard(card, generation_);
}

void DictationController::startRecording()
{
    const auto generation = ++generation_;
    cardTimer_.cancel();

    // Capture callbacks arrive on the capture thread; each hops to the main executor and
    // acts only for its own generation while it still records.
    auto onBands = [this, generation](const std::vector<float>& bands) {
        // The bands are copied into the posted closure, since the reference is only good during
        // the callback.
        asio::post(executor_, [this, generation, bands] {
            if (generation_ == generation && state_.kind == DictationState::Kind::recording) {
                setBands(bands);
            }
        });
    };
    auto onInterruption = [this, generation] {
        asio::post(executor_, [this, generation] {
            if (generation_ == generation && state_.kind == DictationState::Kind::recording) {
                onAutoStop();
                stop(false);
            }
        });
    };
    auto recorder = deps_.recorder;
    // A failed start becomes the value false instead of an exception, so both this method's
    // watcher and the stop chain can wait for it and simply test the result.
    auto started = enqueueOnRecorder<bool>([recorder, onBands, onInterruption]() -> asio::awaitable<bool> {
        try {
            co_await recorder->start(onBands, onInterruption);
            co_return true;
        } catch (...) {
            co_return false;
        }
    });

    session_ = Session { generation, deps_.settings(), started, AppInfo {} };
    setState(DictationState::recording(DictationMode::hold));
    recordingStartedAt_ = deps_.now();
    // The state change above told the observers before the start time was set; this second call
    // lets them see it.
    notify();

    limitTimer_ = spawnTask(executor_, [this, generation]() -> asio::awaitable<void> {
        try {
            co_await deps_.sleep(recordingLimit);
        } catch (...) {
            co_return;
        }
        if (generation_ == generation && state_.kind == DictationState::Kind::recording) {
            onAutoStop();
            stop(true);
        }
    });

    spawnTask(executor_, [this, generation, started]() -> asio::awaitable<void> {
        const bool ok = co_await started->wait();
        // Tests the generation but not the state, so the card also appears when the user stopped
        // before the start was known to have failed. The stop chain leaves that case to this task.
        if (!ok && generation_ == generation) {
            onAutoStop();
            showCard(DictationCard::of(DictationCard::Kind::microphoneUnavailable), generation);
        }
    });
}

void DictationController::stop(bool atLimit)
{
    // The first stop moves the state on to transcribing, so a second one, say from the limit just
    // after a key release, ends here.
    if (state_.kind != DictationState::Kind::recording || !session_) {
        return;
    }
    limitTimer_.cancel();
    // A copy, because a later recording replaces `session_` while this one may still be in
    // transcription.
    auto session = *session_;
    // Taken at the stop, so the stop chain can tell whether the focus moved before the text was
    // ready.
    session.app = deps_.frontmostApp();
    auto recorder = deps_.recorder;
    auto samples = enqueueOnRecorder<std::vector<float>>(
        [recorder]() -> asio::awaitable<std::vector<float>> { co_return co_await recorder->stop(); });
    setState(DictationState::transcribing());
    const auto stoppedAt = deps_.now();
    spawnTask(executor_, [this, session, samples, atLimit, stoppedAt]() -> asio::awaitable<void> {
        co_await finish(session, samples, atLimit, stoppedAt);
    });
}

void DictationController::cancelDictation()
{
    using Kind = DictationState::Kind;
    // Only a running recording has a recorder to cancel; during transcription its stop is queued
    // already.
    if (state_.kind == Kind::recording) {
        auto recorder = deps_.recorder;
        enqueueOnRecorder<bool>([recorder]() -> asio::awaitable<bool> {
            co_await recorder->cancel();
            co_return true;
        });
    }
    // An insertion under way can't be called back, so it finishes normally. A card, by contrast,
    // is dismissed.
    if (state_.kind == Kind::idle || state_.kind == Kind::inserting) {
        return;
    }
    // A transcription in progress is not aborted: the stop chain sees the new number, keeps the
    // text for the history and inserts nothing.
    ++generation_;
    limitTimer_.cancel();
    cardTimer_.cancel();
    setState(DictationState::idle());
}

template <class T>
std::shared_ptr<SharedResult<T>> DictationController::enqueueOnRecorder(std::function<asio::awaitable<T>()> operation)
{
    // Each operation waits for the tail of the one before and leaves its own tail for the next.
    // The tail is separate from the result because results differ in type and may fail.
    auto previous = recorderQueue_;
    auto result = SharedResult<T>::make();
    auto tail = SharedResult<bool>::make();
    spawnTask(executor_, [previous, operation = std::move(operation), result, tail]() -> asio::awaitable<void> {
        if (previous) {
            co_await previous->wait();
        }
        try {
            auto value = co_await operation();
            result->succeed(std::move(value));
        } catch (...) {
            result->fail(std::current_exception());
        }
        // Reached after a failure too; otherwise one failed operation would block all later ones.
        tail->succeed(true);
    });
    recorderQueue_ = tail;
    return result;
}

void DictationController::setState(DictationState state)
{
    const bool changed = !(state == state_);
    state_ = state;
    bool cleared = false;
    // Start time and bands belong to a recording only, so leaving that state clears them before
    // the observers are told.
    if (state_.kind != DictationState::Kind::recording) {
        cleared = recordingStartedAt_.has_value() || !bands_.empty();
        recordingStartedAt_.reset();
        bands_.clear();
    }
    if (changed || cleared) {
        notify();
    }
}

void DictationController::setBands(std::vector<float> bands)
{
    if (bands == bands_) {
        return;
    }
    bands_ = std::move(bands);
    notify();
}

void DictationController::notify()
{
    // Observers run synchronously, inside the call that made the change. They must not add
    // observers from here, as growing the vector would invalidate the loop.
    for (const auto& observer : observers_) {
        observer();
    }
}

void DictationController::showCard(DictationCard card, std::uint64_t generation)
{
    if (generation_ != generation) {
        return;
    }
    // A failed start comes here straight from recording, with the limit timer still running.
    limitTimer_.cancel();
    setState(DictationState::showing(card));
    startCardTimer(generation);
}

void DictationController::showPendingCard(std::uint64_t generation)
{
    // With no card waiting, this is the normal way back to idle, after a card has expired or a
    // text was inserted.
    if (!pendingCard_) {
        setState(DictationState::idle());
        return;
    }
    const auto card = *pendingCard_;
    // Taken out before it is shown, so when its own time is up the next call finds nothing and
    // goes idle.
    pendingCard_.reset();
    if (generation_ == generation) {
        limitTimer_.cancel();
        setState(DictationState::showing(card));
        startCardTimer(generation);
    }
}

void DictationController::startCardTimer(std::uint64_t generation)
{
    cardTimer_.cancel();
    cardTimer_ = spawnTask(executor_, [this, generation]() -> asio::awaitable<void> {
        try {
            co_await deps_.sleep(cardDuration);
        } catch (...) {
            co_return;
        }
        if (generation_ == generation) {
            showPendingCard(generation);
        }
    });
}

} // namespace corvane
