#pragma once

#include <functional>
#include <memory>
#include <string>

namespace corvane {

//! Keeps one running copy of the application per session: the first copy owns a
//! well-known name on the session bus and answers "Reopen"; a later launch asks that copy
//! to show itself and ends. Without a session bus every copy runs on its own. The first copy
//! also answers "ActivateAction" with the name of one of the application's menu actions
//! (a desktop launcher's actions, a session's shortcuts).
class ApplicationBus {
public:
    //! How a launch came out.
    enum class Claim {
        primary,     //!< this copy owns the name and hears reopen requests
        forwarded,   //!< another copy owns it and was asked to reopen; this one should end
        unavailable, //!< no session bus (or the request failed): run on without it
    };

    //! The well-known name and object path.
    static constexpr const char* busName = "org.corvane.Corvane";
    static constexpr const char* objectPath = "/org/corvane/Corvane";
    static constexpr const char* interfaceName = "org.corvane.Corvane.Application";

    //! Claims the name for this process. `onReopen` runs on the thread that iterates the
    //! default GLib main context (the GUI thread under Qt) for each request of a later
    //! launch. `onAction` runs there for each "ActivateAction" with the action's name and
    //! answers whether it knew the action. `claim()` is `primary` only while the returned
    //! object lives.
    ApplicationBus(std::function<void()> onReopen, const std::string& name = busName,
                   std::function<bool(const std::string&)> onAction = {});
    ~ApplicationBus();
    ApplicationBus(const ApplicationBus&) = delete;
    ApplicationBus& operator=(const ApplicationBus&) = delete;

    Claim claim() const { return claim_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    Claim claim_ = Claim::unavailable;
};

} // namespace corvane
