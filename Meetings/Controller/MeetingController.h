#pragma once

#include "Base/SharedResult.h"
#include "Base/Task.h"
#include "Meetings/Controller/MeetingDependencies.h"
#include "Meetings/Controller/MeetingNotice.h"
#include "Meetings/Recorder/MeetingRecorder.h"
#include "Meetings/Recorder/MeetingRecorderEvents.h"
#include "Meetings/Recorder/MeetingStopReason.h"

#include <asio/any_io_executor.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

//! Runs the one meeting that can record at a time: decides whether a meeting may start,
//! creates its row and recorder, turns the recorder's events into notices, levels and
//! speaking lanes, stops by itself after the silence limit or a recorder failure, writes
//! the meeting's end and hands it to the after-meeting work.
//!
//! Lives on the main thread: every member is called there, and the work it starts runs on
//! `mainExecutor`. Must be owned by a `std::shared_ptr` (its event tasks hold it weakly).
class MeetingController : public std::enable_shared_from_this<MeetingController> {
public:
    using Source = MeetingSegmentRecord::Source;

    struct State {
        enum class Case { recording, idle, starting };
        Case kind = Case::idle;
        std::int64_t meetingID = 0; //!< for `recording`
        Date startedAt {}; //!< for `recording`
        static State recording(std::int64_t id, Date at) { return { Case::recording, id, at }; }
        bool operator==(const State&) const = default;
    };

    MeetingController(asio::any_io_executor mainExecutor, MeetingDependencies deps);
    ~MeetingController();

    //! Starts a meeting when idle; returns when the start has ended (recording, refused or
    //! failed with a notice, or abandoned, and after a stop asked for meanwhile).
    asio::awaitable<void> start();
    //! Stops the meeting; returns when the stop has finished. While starting, the first
    //! reason asked for is kept and the start performs it.
    asio::awaitable<void> stop(MeetingStopReason reason);
    //! `stop` for sleep and quit, which must not wait longer than `bound`: returns when the
    //! stop has finished (true) or when `bound` has passed on the injected sleep (false; the
    //! stop then goes on by itself, and the audio is on disk up to the last second).
    asio::awaitable<bool> stopWithin(MeetingStopReason reason, Duration bound);
    //! Shows the next held notice, or none.
    void dismissNotice();
    //! Remembers that the first-meeting notice was seen, then `dismissNotice`.
    void dismissFirstMeeting();

    // Observed by the interface; `changed` runs after each of them changes.
    const State& state() const { return state_; }
    const std::optional<MeetingNotice>& notice() const { return notice_; }
    float youLevel() const { return youLevel_; }
    float themLevel() const { return themLevel_; }
    const std::set<Source>& speaking() const { return speaking_; }
    //! Called on the main thread after an observed property changed.
    std::function<void()> changed = [] {};

    //! Notices waiting behind the shown one, and the lanes lost or stalled now.
    const std::vector<MeetingNotice>& held() const { return held_; }
    const std::set<Source>& lostLanes() const { return lost_; }
    const std::set<Source>& stalledLanes() const { return stalled_; }
    //! The meeting whose recorder events are accepted.
    std::optional<std::int64_t> current() const { return current_; }
    //! The running meeting's recorder.
    const std::shared_ptr<MeetingRecorder>& recorder() const { return recorder_; }

    //! "Meeting, " and the start time with abbreviated month, day, hour and minute, as the
    //! locale arranges them (AM/PM only where the locale uses it). Empty `locale` and
    //! `timeZone` take the user's.
    static std::string defaultTitle(Date time, const std::string& locale = {}, const std::string& timeZone = {});

    //! Time after which a lane stops counting as speaking.
    static constexpr auto speakingHold = std::chrono::seconds(2);
    //! Free bytes at or below this refuse a start.
    static constexpr std::int64_t minimumFreeSpace = 999'999'999;

private:
    struct Levels; //!< the lanes' newest levels, handed to the main thread one at a time

    asio::awaitable<void> runStart();
    asio::awaitable<void> stopWork(std::int64_t meetingID, MeetingStopReason reason);
    void endStart(std::optional<MeetingNotice> notice);
    void reset();
    MeetingRecorderEvents makeEvents(std::int64_t meetingID);
    //! Runs `handler` in a main-thread task when the controller still exists and still
    //! accepts events of `meetingID` then.
    static void onMain(std::weak_ptr<MeetingController> weak, const asio::any_io_executor& main,
                       std::int64_t meetingID, std::function<asio::awaitable<void>(MeetingController&)> handler);
    void markNoSystemAudio(std::int64_t meetingID);
    void raise(MeetingNotice notice);
    void raiseLaneNotice(MeetingNotice notice);
    void removeHeld(MeetingNotice notice);
    void speechHeard(Source source);
    void laneStalled(Source source, bool stalled);
    void callAudioHeard();
    void restartSilenceTimer();
    void setState(State state);
    void setNotice(std::optional<MeetingNotice> notice);
    void setLevel(Source source, float value);
    static MeetingNotice laneNotice(Source source);

    asio::any_io_executor main_;
    State state_;
    std::optional<MeetingNotice> notice_;
    float youLevel_ = 0;
    float themLevel_ = 0;
    std::set<Source> speaking_;
    MeetingDependencies deps_;
    std::shared_ptr<MeetingRecorder> recorder_;
    std::optional<MeetingStopReason> pendingStop_;
    std::shared_ptr<SharedResult<bool>> stopping_;
    std::vector<MeetingNotice> held_;
    std::set<Source> lost_;
    std::set<Source> stalled_;
    std::shared_ptr<SharedResult<bool>> starting_;
    std::optional<std::int64_t> current_;
    TaskHandle silenceTimer_;
    std::map<Source, TaskHandle> speakingTimers_;
    std::shared_ptr<Levels> levels_;
};

} // namespace corvane
