/*
 * Turns the callbacks of a meeting recorder into a list of short strings that a test can compare
 * or count. The callbacks and the readers share one mutex, so a test can read while another thread
 * reports. Level callbacks raise a counter instead of adding a string, so they don't crowd the
 * list.
 */
#pragma once

#include "Meetings/Recorder/MeetingRecorderEvents.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::test {

//! Collects a recorder's events (but levels) as short texts such as "lost(you)", in order.
class RecordedEvents {
public:
    // The returned callbacks hold a pointer to this object, so it must outlive them. A second call
    // gives callbacks that add to the same list.
    MeetingRecorderEvents events()
    {
        using Source = MeetingSegmentRecord::Source;
        auto lane = [](Source source) { return std::string(source == Source::you ? "you" : "them"); };
        MeetingRecorderEvents events;
        events.level = [this](Source, float) {
            std::lock_guard guard(lock_);
            levels_ += 1;
        };
        events.speech = [this, lane](Source s) { add("speech(" + lane(s) + ")"); };
        events.noCallAudio = [this] { add("noCallAudio"); };
        events.callAudioHeard = [this] { add("callAudioHeard"); };
        events.failed = [this](MeetingStopReason r) { add("failed(" + std::string(name(r)) + ")"); };
        events.lost = [this, lane](Source s) { add("lost(" + lane(s) + ")"); };
        events.stalled = [this, lane](Source s, bool on) { add("stalled(" + lane(s) + (on ? ",true)" : ",false)")); };
        return events;
    }
    std::vector<std::string> all() const
    {
        // The copy is made under the lock, so later events don't change what the test holds.
        std::lock_guard guard(lock_);
        return all_;
    }
    //! The events other than speech.
    std::vector<std::string> notices() const
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> kept;
        for (const auto& e : all_) {
            if (!e.starts_with("speech")) {
                kept.push_back(e);
            }
        }
        return kept;
    }
    int count(const std::string& event) const
    {
        // The whole text must match: a stall is counted as "stalled(you,true)", while
        // "stalled(you)" finds nothing.
        std::lock_guard guard(lock_);
        return int(std::count(all_.begin(), all_.end(), event));
    }
    int levels() const
    {
        std::lock_guard guard(lock_);
        return levels_;
    }

private:
    void add(std::string event)
    {
        std::lock_guard guard(lock_);
        all_.push_back(std::move(event));
    }
    mutable std::mutex lock_;
    std::vector<std::string> all_;
    int levels_ = 0;
};

} // namespace corvane::test
