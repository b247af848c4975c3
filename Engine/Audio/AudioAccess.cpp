/*
 * Finds out whether audio can be recorded by actually opening a stream on the default device and
 * discarding what arrives.
 */
#include "Engine/Audio/AudioAccess.h"

#include "Platform/Pulse/PulseConnection.h"

namespace corvane::AudioAccess {

namespace {

bool canRecord(PulseConnection& connection, const std::string& source)
{
    // An empty name counts as no device, so no stream is tried.
    if (source.empty()) {
        return false;
    }
    auto stream = connection.record({ source, "Corvane access check", 100 }, [](auto...) {}, [] {});
    return stream != nullptr;
}

} // namespace

bool microphone(PulseConnection& connection)
{
    const auto info = connection.serverInfo();
    return info && canRecord(connection, info->defaultSource);
}

bool systemAudio(PulseConnection& connection)
{
    const auto info = connection.serverInfo();
    if (!info) {
        return false;
    }
    // System audio is recorded from the default sink's monitor source, so the sink is looked up by
    // name.
    for (const auto& sink : connection.sinks()) {
        if (sink.name == info->defaultSink) {
            return canRecord(connection, sink.monitorSource);
        }
    }
    return false;
}

} // namespace corvane::AudioAccess
