#pragma once

#include <string>
#include <string_view>

namespace corvane {

//! `base` (a service's address from the settings, with or without a trailing slash)
//! followed by `path` (which starts with a slash).
inline std::string joinURL(std::string_view base, std::string_view path)
{
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base) + std::string(path);
}

} // namespace corvane
