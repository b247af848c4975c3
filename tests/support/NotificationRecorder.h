/*
 * Subscribes to one notification name for as long as the recorder lives, and stores copies under a
 * lock so that posts from other threads can be read by the test.
 */
#pragma once

#include "Base/NotificationCenter.h"

#include <mutex>
#include <string>
#include <vector>

namespace corvane::test {

//! Records every notification of one name posted on the shared centre while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::string name)
        : token_(NotificationCenter::shared().observe(std::move(name), [this](const Notification& notification) {
            std::lock_guard lock(lock_);
            received_.push_back(notification);
        }))
    {
    }

    std::vector<Notification> received() const
    {
        std::lock_guard lock(lock_);
        return received_;
    }
    // Takes the lock through received(), so it must not be called with the lock held.
    std::size_t count() const { return received().size(); }
    void clear()
    {
        std::lock_guard lock(lock_);
        received_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Notification> received_;
    // Declared last, so that the lock and the list exist before the first notification can arrive,
    // and the token is destroyed before they are.
    NotificationCenter::Token token_;
};

} // namespace corvane::test
