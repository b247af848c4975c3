#pragma once

#include "Platform/X11/X11Types.h"

#include <optional>
#include <string>

namespace corvane {

//! Who owns the window with the keyboard focus, as the window itself says.
struct WindowIdentity {
    //! The desktop-file id ("org.gnome.TextEditor"), when the toolkit publishes one.
    std::string desktopId;
    //! WM_CLASS: the class ("firefox", "Gnome-terminal") and the instance name.
    std::string wmClass;
    std::string wmInstance;

    //! The identifier history and the policies use: the desktop-file id, else the class.
    const std::string& identifier() const { return desktopId.empty() ? wmClass : desktopId; }

    friend bool operator==(const WindowIdentity&, const WindowIdentity&) = default;
};

//! The top-level window that has the focus: _NET_ACTIVE_WINDOW, or without a window manager
//! the input focus walked up to the window that carries WM_CLASS. Connection thread only.
std::optional<Window> activeWindow(Display* display);

//! The identity of `window`; none when it vanished or says nothing. Connection thread only.
std::optional<WindowIdentity> windowIdentity(Display* display, Window window);

} // namespace corvane
