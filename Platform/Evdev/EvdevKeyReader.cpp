/*
 * Turns raw input records from several descriptors into key events on a background thread. The
 * constructor starts run(), which polls the descriptors together with an eventfd, joins split
 * records and calls `onKey_` for key changes. The destructor sets a flag, wakes the poll through
 * the eventfd and joins the thread before closing anything. `fds_` keeps its contents while the
 * thread runs, so indexes into it stay valid and keysDown() can read it too.
 */
#include "Platform/Evdev/EvdevKeyReader.h"

#include "Base/Clock.h"

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace corvane {

namespace {
double uptimeSeconds()
{
    return std::chrono::duration<double>(ContinuousClock::now().time_since_epoch()).count();
}
} // namespace

EvdevKeyReader::EvdevKeyReader(std::vector<int> fds, std::function<void(const RawKeyEvent&)> onKey,
                               std::function<void()> onLost)
    : fds_(std::move(fds)), onKey_(std::move(onKey)), onLost_(std::move(onLost))
{
    // The eventfd has to exist before the thread starts, because run() polls it from its first
    // round.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

EvdevKeyReader::~EvdevKeyReader()
{
    // The flag is set before the wake-up, so the thread sees it when poll returns. The reader must
    // not be destroyed from one of its callbacks, as the thread would then join itself.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    // Closed after the join; earlier, the thread could still poll or read a number that has been
    // given to another file.
    for (int fd : fds_) {
        ::close(fd);
    }
    ::close(wakeFd_);
}

std::vector<int> EvdevKeyReader::openKeyboards()
{
    std::vector<int> fds;
    DIR* dir = opendir("/dev/input");
    if (!dir) {
        return fds;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0) {
            continue;
        }
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue; // not in the input group
        }
        libevdev* device = nullptr;
        bool keyboard = false;
        if (libevdev_new_from_fd(fd, &device) == 0) {
            keyboard = libevdev_has_event_code(device, EV_KEY, KEY_A) || libevdev_has_event_code(device, EV_KEY, KEY_FN);
            // Frees libevdev's own data but leaves `fd` open, so it can be handed to the caller or
            // closed below.
            libevdev_free(device);
        }
        if (keyboard) {
            fds.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    closedir(dir);
    return fds;
}

std::vector<std::uint16_t> EvdevKeyReader::keysDown() const
{
    std::vector<std::uint16_t> down;
    for (int fd : fds_) {
        unsigned char bits[KEY_MAX / 8 + 1] = {};
        if (ioctl(fd, EVIOCGKEY(sizeof bits), bits) < 0) {
            continue; // not a device (a recorded stream): nothing is known
        }
        // One bit per key code, lowest bit first: KEY_A is 30, so byte 3, bit 6. A key held on two
        // keyboards is listed twice.
        for (int code = 0; code <= KEY_MAX; ++code) {
            if (bits[code / 8] & (1 << (code % 8))) {
                down.push_back(static_cast<std::uint16_t>(code));
            }
        }
    }
    return down;
}

void EvdevKeyReader::run()
{
    // Partial records stay per descriptor until the rest arrives.
    std::map<int, std::string> pending;
    std::vector<bool> open(fds_.size(), true);
    std::size_t openCount = fds_.size();
    while (!stopping_ && openCount > 0) {
        std::vector<pollfd> polled;
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            // poll skips negative descriptors, so a closed device keeps its slot and `polled[i]`
            // still matches `fds_[i]`.
            polled.push_back({ open[i] ? fds_[i] : -1, POLLIN, 0 });
        }
        polled.push_back({ wakeFd_, POLLIN, 0 });
        // A failed poll, such as one interrupted by a signal, starts a new round, which tests
        // `stopping_` again.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            if (!open[i] || polled[i].revents == 0) {
                continue;
            }
            char buffer[64 * sizeof(input_event)];
            const ssize_t got = ::read(fds_[i], buffer, sizeof buffer);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                open[i] = false; // unplugged, or the recording ended
                --openCount;
                continue;
            }
            auto& bytes = pending[fds_[i]];
            bytes.append(buffer, static_cast<std::size_t>(got));
            std::size_t used = 0;
            // Whole records are consumed and the rest waits for the next read: with 24-byte
            // records, 60 bytes give two events and leave 12.
            for (; used + sizeof(input_event) <= bytes.size(); used += sizeof(input_event)) {
                input_event event;
                std::memcpy(&event, bytes.data() + used, sizeof event);
                // Value 0 is a release, 1 a press and 2 an auto-repeat, which is reported as down
                // with `repeat` set.
                if (event.type != EV_KEY || event.value < 0 || event.value > 2) {
                    continue;
                }
                RawKeyEvent key;
                key.code = event.code;
                key.down = event.value != 0;
                key.repeat = event.value == 2;
                key.time = uptimeSeconds(); // the device's clock may not be the continuous one
                onKey_(key);
            }
            bytes.erase(0, used);
        }
    }
    // Not called during shutdown. With no descriptors at all the loop never runs, and this is
    // reached at once.
    if (!stopping_ && onLost_) {
        onLost_();
    }
}

} // namespace corvane
