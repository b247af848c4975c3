#pragma once

#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Dictation/DictationDependencies.h"
#include "Dictation/DictationState.h"
#include "Dictation/GestureAction.h"
#include "Dictation/Text/PipelineResult.h"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

//! The spine of dictation: takes the gesture actions, owns the one dictation that can
//! exist at a time, drives the dictation recorder through an ordered queue, runs the
//! recording limit and the outcome cards, and carries each stopped recording through
//! transcription, the text pipeline, insertion and history (the stop chain).
//!
//! Everything runs on the main executor given at construction; deferred work carries the
//! generation it belongs to and is dropped when that is no longer current.
class DictationController {
public:
    //! Shortest time limit of a transcription.
    static constexpr std::chrono::seconds minimumTranscriptionTimeout { 120 };
    //! A recording stops by itself after this long.
    static constexpr std::chrono::seconds recordingLimit { 1800 };
    //! How long an outcome card shows.
    static constexpr std::chrono::seconds cardDuration { 4 };
    //! Speech shorter than this (0.3 s at 16 kHz) is no speech.
    static constexpr std::size_t minimumSpeechSamples = 4800;
    //! Transcripts with more words than this are not cleaned up.
    static constexpr int cleanupWordLimit = 400;

    //! One dictation from its start.
    struct Session {
        std::uint64_t generation = 0;
        DictationSettings settings;
        //! The queued recorder start: true when the recorder started.
        std::shared_ptr<SharedResult<bool>> started;
        //! Empty at the start; the stop chain's copy names the application focused at the stop.
        AppInfo app;
    };

    DictationController(asio::any_io_executor mainExecutor, DictationDependencies deps);
    ~DictationController();
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    //! Applies the actions in order, each against the state the previous one left.
    void handle(const std::vector<GestureAction>& actions);
    //! The same as `stopAndInsert` (the pill's insert button).
    void stop();
    //! The same as the `cancel` action.
    void cancel();
    //! Shows `card` from outside, only while idle or showing a card.
    void show(DictationCard card);

    const DictationState& state() const { return state_; }
    const std::vector<float>& bands() const { return bands_; }
    //! When the running recording started; absent unless recording.
    const std::optional<Date>& recordingStartedAt() const { return recordingStartedAt_; }
    bool isBusy() const { return state_.isBusy(); }
    bool canCancel() const { return state_.canCancel(); }
    std::uint64_t generation() const { return generation_; }

    //! Called whenever the controller ends a recording by itself (limit, interruption,
    //! failed start); the composition root resets the gesture driver with it.
    std::function<void()> onAutoStop = [] {};
    //! Called after `state`, `bands` or `recordingStartedAt` changed value.
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    //! The time limit of transcribing a recording of `seconds`.
    static std::chrono::nanoseconds transcriptionTimeout(double seconds);

private:
    struct Transcript {
        PipelineResult result;
        std::string modelName;
    };

    void startRecording();
    void stop(bool atLimit);
    void cancelDictation();

    void setState(DictationState state);
    void setBands(std::vector<float> bands);
    void notify();

    template <class T>
    std::shared_ptr<SharedResult<T>> enqueueOnRecorder(std::function<asio::awaitable<T>()> operation);

    void showCard(DictationCard card, std::uint64_t generation);
    void showPendingCard(std::uint64_t generation);
    void startCardTimer(std::uint64_t generation);

    // The stop chain.
    asio::awaitable<void> finish(Session session, std::shared_ptr<SharedResult<std::vector<float>>> samples,
                                 bool atLimit, Date stoppedAt);
    asio::awaitable<std::optional<Transcript>> transcribe(std::vector<float> samples, Session session);
    asio::awaitable<void> saveToHistory(PipelineResult result, std::string modelName, Session session,
                                        Date stoppedAt, double duration);
    asio::awaitable<void> insertAndShow(Transcript transcript, Session session, bool atLimit, Date stoppedAt,
                                        double duration);

    asio::any_io_executor executor_;
    DictationDependencies deps_;
    DictationState state_;
    std::vector<float> bands_;
    std::optional<Date> recordingStartedAt_;
    std::uint64_t generation_ = 0;
    std::optional<Session> session_;
    std::shared_ptr<SharedResult<bool>> recorderQueue_;
    TaskHandle limitTimer_;
    TaskHandle cardTimer_;
    bool keyRejectedShown_ = false;
    bool cleanupOff_ = false;
    std::optional<DictationCard> pendingCard_;
    std::vector<std::function<void()>> observers_;
};

} // namespace corvane
