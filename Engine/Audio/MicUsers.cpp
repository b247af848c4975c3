/*
 * Joins the connection's source list with its record streams to tell which processes use a
 * microphone; others() reduces the answer of users() to binary names.
 */
#include "Engine/Audio/MicUsers.h"

#include "Platform/Pulse/PulseConnection.h"

#include <algorithm>
#include <unordered_set>

namespace corvane {

MicUsers::MicUsers(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

std::vector<MicUsers::User> MicUsers::users(pid_t excludingPID) const
{
    // Streams on a monitor record what an output plays, so those sources are collected first and
    // skipped below.
    std::unordered_set<std::uint32_t> monitors;
    for (const auto& source : connection_->sources()) {
        if (source.isMonitor) {
            monitors.insert(source.index);
        }
    }
    std::vector<User> found;
    for (const auto& output : connection_->sourceOutputs()) {
        if (output.corked || !output.pid || *output.pid == excludingPID || output.binary.empty()
            || monitors.contains(output.source)) {
            continue;
        }
        User user { static_cast<pid_t>(*output.pid), output.binary };
        // A process with two streams is listed once.
        if (std::find(found.begin(), found.end(), user) == found.end()) {
            found.push_back(std::move(user));
        }
    }
    return found;
}

std::set<std::string> MicUsers::others(pid_t excludingPID) const
{
    std::set<std::string> binaries;
    for (auto& user : users(excludingPID)) {
        // Processes 100 and 200 both running "firefox" are two users but one name.
        binaries.insert(std::move(user.binary));
    }
    return binaries;
}

} // namespace corvane
