#include "Platform/X11/X11ActiveWindow.h"

#include <X11/Xlib.h>

#include "Platform/X11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace corvane {

namespace {
std::optional<std::string> stringProperty(Display* display, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, X11Connection::atom(display, name), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (data && format == 8 && count > 0) {
        value = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return value;
}

bool hasClass(Display* display, Window window)
{
    XClassHint hint {};
    if (!XGetClassHint(display, window, &hint)) {
        return false;
    }
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}
} // namespace

std::optional<Window> activeWindow(Display* display)
{
    const Window root = DefaultRootWindow(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> active;
    if (XGetWindowProperty(display, root, X11Connection::atom(display, "_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
        const Window window = *reinterpret_cast<const Window*>(data);
        if (window != None) {
            active = window;
        }
    }
    if (data) {
        XFree(data);
    }
    if (active) {
        return active;
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Without a window manager the focus may sit on a child: walk up to the top level.
    for (Window window = focus; window != None && window != PointerRoot && window != root;) {
        if (hasClass(display, window)) {
            return window;
        }
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &childCount)) {
            return std::nullopt;
        }
        if (children) {
            XFree(children);
        }
        window = parent;
    }
    return std::nullopt;
}

std::optional<WindowIdentity> windowIdentity(Display* display, Window window)
{
    WindowIdentity identity;
    int error = X11Connection::trapErrors(display, [&] {
        XClassHint hint {};
        if (XGetClassHint(display, window, &hint)) {
            identity.wmInstance = hint.res_name ? hint.res_name : "";
            identity.wmClass = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        if (auto id = stringProperty(display, window, "_GTK_APPLICATION_ID")) {
            identity.desktopId = *id;
        } else if (auto file = stringProperty(display, window, "_KDE_NET_WM_DESKTOP_FILE")) {
            identity.desktopId = *file;
        }
    });
    if (error != 0 || (identity.wmClass.empty() && identity.desktopId.empty())) {
        return std::nullopt; // the window vanished, or says nothing about itself
    }
    return identity;
}

} // namespace corvane
