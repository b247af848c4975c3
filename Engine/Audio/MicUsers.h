#pragma once

#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane {

class PulseConnection;

//! Which other processes are capturing a microphone right now: the server's record
//! streams that are running on a source that is not a monitor.
class MicUsers {
public:
    struct User {
        pid_t pid; //!< the recording process
        std::string binary; //!< its executable's name, such as "firefox"
        bool operator==(const User&) const = default;
        auto operator<=>(const User&) const = default;
    };

    explicit MicUsers(std::shared_ptr<PulseConnection> connection);

    //! Every such process except `excludingPID` (the caller passes its own), once each.
    //! Streams without a process id or binary, and paused ones, are left out.
    std::vector<User> users(pid_t excludingPID) const;
    //! The binaries of `users`, for matching against the table of call applications.
    std::set<std::string> others(pid_t excludingPID) const;

private:
    std::shared_ptr<PulseConnection> connection_;
};

} // namespace corvane
