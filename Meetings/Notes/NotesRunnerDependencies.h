#pragma once

#include "Base/Clock.h"
#include "Meetings/Notes/NotesModelResolution.h"
#include "Storage/Date.h"
#include "Storage/MeetingStore.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>

namespace corvane {

//! What the notes runner needs of the application, filled in by the composition root.
struct NotesRunnerDependencies {
    //! The meetings, their transcripts and notes rows.
    MeetingStore store;
    //! The notes model as the settings say now; asked once per meeting.
    std::function<asio::awaitable<NotesModelResolution>()> model;
    //! Whether meeting work competes for the machine: a meeting not idle or a final pass running.
    std::function<asio::awaitable<bool>()> busy;
    //! The date stored with each notes row change.
    std::function<Date()> now;
    //! How often a busy machine is asked again.
    Duration pollInterval = std::chrono::seconds(5);
    //! Waits out the poll interval; throws the cancellation error when its task is cancelled.
    Sleeper sleep = realSleeper();
};

} // namespace corvane
