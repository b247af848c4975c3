#pragma once

#include "Engine/Generation/CleanupProvider.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Keychain/KeychainAccount.h"
#include "Engine/Keychain/NotesKeyPresence.h"
#include "Engine/Models/ModelManager.h"
#include "Engine/Net/HttpSession.h"
#include "Meetings/Notes/NotesModelResolution.h"
#include "Meetings/Notes/NotesProgress.h"
#include "Meetings/Notes/NotesRunner.h"
#include "Storage/MeetingStore.h"
#include "UI/App/AppSettings.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvane {

//! Whether notes can be written now, as the meeting pages show it.
struct NotesAvailability {
    enum class Kind { ready, needsKey, downloading, needsDownload };
    Kind kind = Kind::ready;
    CleanupProvider provider = CleanupProvider::local; //!< the provider whose key is missing
    double fraction = 0;                               //!< of a running download
    std::string size;                                  //!< of the download needed: "1 GB" or "2.3 GB"

    friend bool operator==(const NotesAvailability&, const NotesAvailability&) = default;
};

//! The composition root's part for notes and chat: the notes runner with the notes model as
//! the settings name it, the busy rule, the progress per meeting and the ready notice, and
//! the chat action. Main thread only, except where a member says otherwise.
class NotesWiring {
public:
    struct Inputs {
        asio::any_io_executor main;
        AppSettings& settings;
        ModelManager& models;
        //! The stored key of a cloud account, read now.
        std::function<std::optional<std::string>(KeychainAccount)> readKey;
        NotesKeyPresence& keys;
        std::shared_ptr<HttpSession> http;
        //! The on-device notes model (`ModelID::notes`).
        std::shared_ptr<MLXCleanupModel> localModel;
        std::uint64_t physicalMemory = 0;
        MeetingStore store;
        //! True unless the meeting controller is idle.
        std::function<bool()> meetingActive = [] { return false; };
    };

    explicit NotesWiring(Inputs inputs);
    ~NotesWiring();

    //! True while the final-pass runner runs; connected by the composition root. Read on the
    //! main thread by the busy rule.
    std::function<bool()> finalPassRunning = [] { return false; };
    //! Posts the meeting's ready notification; called on the main thread when a notes run is over.
    std::function<void(std::int64_t)> notifyReady = [](std::int64_t) {};
    //! Called on the main thread after every change of `progress()`.
    std::function<void()> onProgressChanged = [] {};

    //! The notes model for the notes-provider setting, or the text to store instead.
    NotesModelResolution resolve();
    //! What the notes pane offers: ready, a key to add, a download running or to start.
    NotesAvailability availability();
    //! The latest step of each meeting whose notes are being written.
    const std::map<std::int64_t, NotesProgress>& progress() const { return progress_; }

    const std::shared_ptr<NotesRunner>& runner() const { return runner_; }
    //! Any thread.
    bool isRunning() const { return runner_->isRunning(); }
    //! At launch, once the single-instance lock is held, before final passes recover.
    asio::awaitable<void> recover() { return runner_->recover(); }
    asio::awaitable<void> enqueue(std::int64_t meetingID) { return runner_->enqueue(meetingID); }
    //! At quit.
    asio::awaitable<void> cancel() { return runner_->cancel(); }

    //! Answers `question`, which the page stored as the meeting's last chat turn just before,
    //! stores the answer as an assistant turn and returns it. Throws `ChatFailure` with the
    //! text to show, or the cancellation error.
    asio::awaitable<std::string> answer(std::int64_t meetingID, std::string question);

private:
    void received(std::int64_t meetingID, std::optional<NotesProgress> step);

    Inputs in_;
    std::shared_ptr<NotesRunner> runner_;
    std::map<std::int64_t, NotesProgress> progress_;
    //! Held while the wiring lives: progress posted to the main thread checks it first.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace corvane
