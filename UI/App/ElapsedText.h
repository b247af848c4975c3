#pragma once

#include <string>

namespace corvane {

//! A meeting's running time as the menu shows it: whole seconds (truncated, negative as 0),
//! "m:ss" below an hour, "h:mm:ss" from an hour on; 75 s gives "1:15", 3725 s "1:02:05".
std::string elapsedText(double seconds);

} // namespace corvane
