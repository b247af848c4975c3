#include "Platform/Evdev/UinputKeyboard.h"

#include <linux/uinput.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace corvane {

std::unique_ptr<UinputKeyboard> UinputKeyboard::create()
{
    const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    // Every key code a layout may put "v" on, and the modifiers of a paste.
    for (int code = KEY_ESC; code <= KEY_MICMUTE && ok; ++code) {
        ok = ioctl(fd, UI_SET_KEYBIT, code) == 0;
    }
    uinput_setup setup {};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1;
    setup.id.product = 0x1;
    std::strncpy(setup.name, "Corvane virtual keyboard", UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        ::close(fd);
        return nullptr;
    }
    auto keyboard = std::make_unique<UinputKeyboard>(fd);
    keyboard->created_ = true;
    // The compositor needs a moment to pick up a new device before it hears its keys.
    ::usleep(200 * 1000);
    return keyboard;
}

UinputKeyboard::UinputKeyboard(int fd) : fd_(fd) {}

UinputKeyboard::~UinputKeyboard()
{
    if (created_) {
        ioctl(fd_, UI_DEV_DESTROY);
    }
    ::close(fd_);
}

bool UinputKeyboard::sendChord(const std::vector<std::uint16_t>& modifiers, std::uint16_t key)
{
    bool ok = true;
    for (auto modifier : modifiers) {
        ok = ok && emit(EV_KEY, modifier, 1) && emit(EV_SYN, SYN_REPORT, 0);
    }
    ok = ok && emit(EV_KEY, key, 1) && emit(EV_SYN, SYN_REPORT, 0);
    ok = ok && emit(EV_KEY, key, 0) && emit(EV_SYN, SYN_REPORT, 0);
    // Modifiers are let go even after a failed write, so that none stays stuck down.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        ok = emit(EV_KEY, *it, 0) && emit(EV_SYN, SYN_REPORT, 0) && ok;
    }
    return ok;
}

bool UinputKeyboard::emit(std::uint16_t type, std::uint16_t code, std::int32_t value)
{
    input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    return ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

} // namespace corvane
