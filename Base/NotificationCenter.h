#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane {

//! A posted notification: its name, the object that posted it, and named values.
struct Notification {
    std::string name;
    const void* object = nullptr;
    std::map<std::string, std::any> userInfo;

    //! The value under `key` as `T`, or null when it is missing or of another type.
    template <class T>
    const T* value(const std::string& key) const
    {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

//! An in-process notification centre. Observers run synchronously on the posting thread,
//! in the order they were added. Observing stops when the returned token is destroyed.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    //! Ends an observation when destroyed.
    class Token {
    public:
        Token() = default;
        Token(Token&&) noexcept = default;
        Token& operator=(Token&&) noexcept;
        ~Token();
        void reset();

    private:
        friend class NotificationCenter;
        Token(std::weak_ptr<NotificationCenter*> center, std::uint64_t id) : center_(std::move(center)), id_(id) {}
        std::weak_ptr<NotificationCenter*> center_;
        std::uint64_t id_ = 0;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    //! The process's centre.
    static NotificationCenter& shared();

    //! Observes notifications named `name` (any name when empty), from any object.
    [[nodiscard]] Token observe(std::string name, Observer observer);
    //! Posts to every current observer of the name.
    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, std::map<std::string, std::any> userInfo = {});

private:
    void remove(std::uint64_t id);

    struct Entry {
        std::uint64_t id;
        std::string name;
        std::shared_ptr<Observer> observer;
    };

    std::mutex lock_;
    std::vector<Entry> entries_;
    std::uint64_t nextID_ = 1;
    std::shared_ptr<NotificationCenter*> self_;
};

} // namespace corvane
