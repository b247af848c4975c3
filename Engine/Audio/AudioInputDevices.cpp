/*
 * Filters what the audio server reports down to real microphones and passes on its change events.
 * Queries ask the connection afresh on each call and nothing is cached here, so a result can be
 * outdated by the next event; the only state kept is the subscription made by `observe`, which the
 * destructor ends.
 */
#include "Engine/Audio/AudioInputDevices.h"

#include "Platform/Pulse/PulseConnection.h"

#include <asio/post.hpp>

namespace corvane {

AudioInputDevices::AudioInputDevices(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection))
{
}

AudioInputDevices::~AudioInputDevices()
{
    if (subscription_) {
        connection_->unsubscribe(*subscription_);
    }
}

std::vector<AudioInputDevice> AudioInputDevices::list() const
{
    std::vector<AudioInputDevice> devices;
    for (const auto& source : connection_->sources()) {
        // Sources lacking a name or a description are skipped, so both fields of a listed device
        // are non-empty.
        if (!source.isMonitor && !source.name.empty() && !source.description.empty()) {
            devices.push_back({ source.name, source.description });
        }
    }
    return devices;
}

std::optional<std::string> AudioInputDevices::defaultUID() const
{
    const auto info = connection_->serverInfo();
    if (!info || info->defaultSource.empty()) {
        return std::nullopt;
    }
    // With no microphone the server makes an output's monitor the default: not an input.
    const auto found = source(info->defaultSource);
    if (!found || found->isMonitor) {
        return std::nullopt;
    }
    return info->defaultSource;
}

void AudioInputDevices::observe(asio::any_io_executor executor, std::function<void()> onChange)
{
    // A repeated call replaces the earlier subscription, leaving the destructor just one to end.
    if (subscription_) {
        connection_->unsubscribe(*subscription_);
    }
    subscription_ = connection_->subscribe([executor, onChange](const PulseEvent& event) {
        using K = PulseEvent::Kind;
        if (event.kind == K::sourceAdded || event.kind == K::sourceRemoved || event.kind == K::serverChanged
            || event.kind == K::disconnected) {
            // Posted, not called, so `onChange` never runs inside the connection's event callback.
            asio::post(executor, onChange);
        }
    });
}

std::optional<PulseSource> AudioInputDevices::source(const std::string& uid) const
{
    for (auto& source : connection_->sources()) {
        if (source.name == uid) {
            return source;
        }
    }
    return std::nullopt;
}

bool AudioInputDevices::isBluetooth(const PulseSource& source)
{
    return source.bus == "bluetooth";
}

} // namespace corvane
