#pragma once

#include "Base/Clock.h"
#include "Engine/Audio/AudioStreaming.h"
#include "Engine/Speech/LiveDiarizing.h"
#include "Engine/Speech/StreamingVoiceActivity.h"
#include "Meetings/Calendar/CalendarEvent.h"
#include "Meetings/Files/MeetingFiles.h"
#include "Storage/Date.h"
#include "Storage/MeetingStore.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! Everything the meeting controller uses, filled in by the composition root. Closures
//! marked main run on the main thread; the others may be called from any task.
struct MeetingDependencies {
    MeetingStore store;
    MeetingFiles files;
    std::function<void()> ensureSpeechReady; //!< main; throws when the speech model is not ready
    std::function<asio::awaitable<std::string>(std::vector<float>)> transcribe; //!< for the live pipeline
    std::function<std::string(const std::string&)> vocabulary; //!< for the live pipeline
    std::function<std::shared_ptr<AudioStreaming>()> makeMic; //!< main; this meeting's microphone
    std::function<std::shared_ptr<AudioStreaming>()> makeSystem; //!< a new system-audio tap
    std::function<asio::awaitable<void>(std::int64_t)> finish; //!< the after-meeting work
    std::function<bool()> firstMeetingSeen; //!< main
    std::function<void()> markFirstMeetingSeen; //!< main
    std::function<std::optional<std::int64_t>()> freeSpace; //!< bytes free for the meetings' audio
    std::function<std::optional<CalendarEvent>(Date)> calendarEvent; //!< main; the event of a start time
    std::function<Date()> now;
    std::function<std::uint64_t()> hostTime; //!< the host clock, as audio chunks carry it
    Duration silenceLimit; //!< 900 s in the application
    Sleeper sleep; //!< throws when its task is cancelled
    std::shared_ptr<StreamingVoiceActivity> vad; //!< for the live pipeline; none detects no speech
    //! Main; a fresh live diarizer for one meeting, or none without the speaker models.
    std::function<asio::awaitable<std::shared_ptr<LiveDiarizing>>()> makeLiveDiarizer;
};

} // namespace corvane
