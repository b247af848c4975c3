/*
 * Formats seconds as clock text, switching to the hour form once the truncated value reaches 3600.
 */
#include "UI/App/ElapsedText.h"

#include <cmath>
#include <cstdio>

namespace corvane {

std::string elapsedText(double seconds)
{
    // NaN and infinity become 0 too, because casting them to an integer is undefined.
    const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", (whole / 60) % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
    }
    return text;
}

} // namespace corvane
