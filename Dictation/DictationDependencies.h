#pragma once

#include "Base/Clock.h"
#include "Dictation/AppInfo.h"
#include "Dictation/DictationSettings.h"
#include "Dictation/HistorySaving.h"
#include "Dictation/TextInserting.h"
#include "Engine/Audio/AudioRecording.h"
#include "Engine/Generation/LanguageModel.h"
#include "Engine/Speech/SpeechModel.h"
#include "Engine/Speech/VoiceActivityDetecting.h"
#include "Storage/Records/VocabularyEntry.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

//! Everything outside the dictation controller, filled in once by the composition root.
//! The closures are called on the main executor.
struct DictationDependencies {
    //! The dictation microphone recorder; its operations never overlap.
    std::shared_ptr<AudioRecording> recorder;
    //! Finds the speech of a recording.
    std::shared_ptr<VoiceActivityDetecting> vad;
    //! The speech model for a language setting; throws `ModelNotReady` when it is not ready.
    std::function<asio::awaitable<std::shared_ptr<SpeechModel>>(std::optional<Language>)> speechModel;
    //! The cleanup model the settings choose, or none.
    std::function<asio::awaitable<std::shared_ptr<CleanupModel>>()> cleanupModel;
    //! Types or copies the finished text.
    std::shared_ptr<TextInserting> inserter;
    //! Saves and prunes the history.
    std::shared_ptr<HistorySaving> history;
    //! The user's vocabulary, read once per dictation.
    std::function<std::vector<VocabularyEntry>()> vocabulary;
    //! The current settings, at the moment of the call.
    std::function<DictationSettings()> settings;
    //! The application that has the focus now.
    std::function<AppInfo()> frontmostApp;
    //! The current date and time.
    std::function<Date()> now;
    //! Sleeps for a duration; throws when its task is cancelled. Every timer and the
    //! transcription time limit sleep through it.
    Sleeper sleep;
};

} // namespace corvane
