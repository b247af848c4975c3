/*
 * Passes device descriptors and callbacks to an `EvdevKeyReader`; until a `start` succeeds there
 * is no reader, and `keysDown` reports nothing held.
 */
#include "Dictation/Hotkey/EvdevKeySource.h"

#include "Dictation/Hotkey/HotkeyError.h"

#include <unistd.h>

namespace corvane {

EvdevKeySource::EvdevKeySource(std::vector<int> fds) : fds_(std::move(fds)) {}

bool EvdevKeySource::isAvailable()
{
    // The probe really opens the keyboards, so each descriptor must be closed again or it would
    // leak.
    const auto fds = EvdevKeyReader::openKeyboards();
    for (int fd : fds) {
        ::close(fd);
    }
    return !fds.empty();
}

void EvdevKeySource::start(std::function<void(const RawKeyEvent&)> onKey, std::function<void()> onLost)
{
    auto fds = fds_.empty() ? EvdevKeyReader::openKeyboards() : std::move(fds_);
    // Supplied descriptors serve one start; a later one opens the keyboards anew.
    fds_.clear();
    if (fds.empty()) {
        throw HotkeyTapUnavailable("no input device can be read (the user is not in the input group)");
    }
    reader_ = std::make_unique<EvdevKeyReader>(std::move(fds), std::move(onKey), std::move(onLost));
}

std::set<std::uint16_t> EvdevKeySource::keysDown()
{
    if (!reader_) {
        return {};
    }
    const auto down = reader_->keysDown();
    return { down.begin(), down.end() };
}

} // namespace corvane
