/*
 * Keeps a locked list of named observers and calls the matching ones on each post. `observe` hands
 * back a token holding a weak pointer to the centre and an id; resetting, reassigning or
 * destroying the token removes the entry. The weak pointer expires with the centre, so a token may
 * outlive it.
 */
#include "Base/NotificationCenter.h"

#include <algorithm>

namespace corvane {

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept
{
    if (this != &other) {
        // Ends the observation this token already holds before taking over the other's.
        reset();
        center_ = std::move(other.center_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

NotificationCenter::Token::~Token()
{
    reset();
}

void NotificationCenter::Token::reset()
{
    // Ids start at 1, so 0 marks a token that observes nothing.
    if (auto center = center_.lock(); center && id_ != 0) {
        (*center)->remove(id_);
    }
    center_.reset();
    id_ = 0;
}

NotificationCenter::NotificationCenter() : self_(std::make_shared<NotificationCenter*>(this)) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* center = new NotificationCenter(); // lives for the whole process
    return *center;
}

NotificationCenter::Token NotificationCenter::observe(std::string name, Observer observer)
{
    std::lock_guard guard(lock_);
    const auto id = nextID_++;
    entries_.push_back({ id, std::move(name), std::make_shared<Observer>(std::move(observer)) });
    return Token(self_, id);
}

void NotificationCenter::post(const Notification& notification)
{
    // Shared pointers keep an observer alive if its token goes during the loop, so one removed
    // mid-post may still be called this time.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : entries_) {
            if (entry.name.empty() || entry.name == notification.name) {
                targets.push_back(entry.observer);
            }
        }
    }
    // Observers run outside the lock, so they may observe or post themselves.
    for (const auto& observer : targets) {
        (*observer)(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object, std::map<std::string, std::any> userInfo)
{
    post(Notification { std::move(name), object, std::move(userInfo) });
}

void NotificationCenter::remove(std::uint64_t id)
{
    std::lock_guard guard(lock_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

} // namespace corvane
