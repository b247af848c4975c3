#include "Platform/X11/X11Keyboard.h"

#include <X11/Xlib.h>

#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace corvane::X11Keyboard {

bool hasXTest(Display* display)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor) == True;
}

std::optional<std::uint8_t> keycodeTyping(Display* display, std::uint32_t keysym)
{
    xcb_connection_t* connection = XGetXCBConnection(display);
    if (!connection || !xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                    XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                                    nullptr, nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    if (!context || device < 0) {
        return std::nullopt;
    }
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap) {
        return std::nullopt;
    }
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
        xkb_x11_state_new_from_device(keymap.get(), connection, device), &xkb_state_unref);
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap.get());
    xkb_layout_index_t active = 0;
    for (xkb_layout_index_t l = 0; state && l < layouts; ++l) {
        if (xkb_state_layout_index_is_active(state.get(), l, XKB_STATE_LAYOUT_EFFECTIVE) > 0) {
            active = l;
        }
    }
    const xkb_keycode_t min = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), 8);
    const xkb_keycode_t max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()), 255);
    // The active layout first: shortcuts of other layouts work through it in most toolkits.
    for (xkb_layout_index_t step = 0; step < layouts; ++step) {
        const xkb_layout_index_t layout = (active + step) % layouts;
        for (xkb_keycode_t code = min; code <= max; ++code) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code, layout, 0, &syms);
            if (count == 1 && syms[0] == keysym) {
                return static_cast<std::uint8_t>(code);
            }
        }
    }
    return std::nullopt;
}

std::uint8_t keycodeOf(Display* display, std::uint32_t keysym)
{
    return static_cast<std::uint8_t>(XKeysymToKeycode(display, keysym));
}

bool sendChord(Display* display, const std::vector<std::uint8_t>& modifiers, std::uint8_t key)
{
    bool ok = true;
    for (auto modifier : modifiers) {
        ok = XTestFakeKeyEvent(display, modifier, True, CurrentTime) && ok;
    }
    ok = XTestFakeKeyEvent(display, key, True, CurrentTime) && ok;
    ok = XTestFakeKeyEvent(display, key, False, CurrentTime) && ok;
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        ok = XTestFakeKeyEvent(display, *it, False, CurrentTime) && ok;
    }
    XFlush(display);
    return ok;
}

} // namespace corvane::X11Keyboard
