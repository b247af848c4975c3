#pragma once

#include "Engine/Models/ModelManager.h"
#include "Engine/Speech/Language.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "Engine/Speech/SpeechModel.h"
#include "Engine/Speech/Sortformer/SpeakerModels.h"
#include "Meetings/FinalPass/FinalPassRunner.h"
#include "Meetings/Files/MeetingFiles.h"
#include "Storage/MeetingStore.h"
#include "Storage/Records/VocabularyEntry.h"
#include "UI/App/AppSettings.h"
#include "UI/App/MeetingEngine.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

//! The final pass in the composition root: the one runner, its dependencies (the file
//! transcription over the routed speech model and the ready-checked voice-activity model,
//! the offline diarizer of the speaker models when they are ready, the user's vocabulary,
//! `PCMReader`) and the progress of the pass being run. Main thread only, except `isRunning`.
class FinalPassWiring {
public:
    using Engine = MeetingEngine;

    FinalPassWiring(asio::any_io_executor mainExecutor, AppSettings& settings, const MeetingStore& store,
                    ModelManager& models, MeetingFiles files, Engine engine);
    ~FinalPassWiring();
    FinalPassWiring(const FinalPassWiring&) = delete;
    FinalPassWiring& operator=(const FinalPassWiring&) = delete;

    const std::shared_ptr<FinalPassRunner>& runner() const { return runner_; }
    //! Whether a pass runs now: models stay loaded and quitting waits for `cancel()`. Any thread.
    bool isRunning() const { return runner_->isRunning(); }
    //! Takes up what earlier runs left; once at launch, with the single-instance lock held.
    void recover();
    //! Hands a stopped meeting to the pass (the meeting controller's `finish`).
    asio::awaitable<void> enqueue(std::int64_t meetingID);
    //! Stops the passes for good (quit); the pass running is taken up at the next launch.
    asio::awaitable<void> cancel();

    //! The fraction done of each meeting whose pass runs now.
    const std::map<std::int64_t, double>& progress() const { return progress_->fractions; }
    //! Called on the main thread after each change of `progress()`.
    std::function<void(std::int64_t meetingID, std::optional<double> fraction)> onProgress;

private:
    struct Progress {
        std::map<std::int64_t, double> fractions;
    };

    asio::any_io_executor main_;
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    std::shared_ptr<FinalPassRunner> runner_;
    //! Looked at by tasks and posts that may outlive this object.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace corvane
