#pragma once

#include "Platform/X11/X11ActiveWindow.h"

#include <string_view>

namespace corvane {

//! Terminals, which take the paste as Ctrl+Shift+V: one table of their desktop-file ids,
//! Flatpak ids and WM_CLASS names.
namespace TerminalApplications {

//! True when any of the window's identifiers is in the table (case is ignored).
bool contains(const WindowIdentity& window);
bool contains(std::string_view identifier);

} // namespace TerminalApplications

} // namespace corvane
