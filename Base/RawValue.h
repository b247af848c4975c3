#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

//! The case of `cases` whose `rawValue` (found by argument-dependent lookup) is `raw`;
//! nothing when none is. Enumerations stored as text are read back through this.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromRaw(const std::array<Enum, N>& cases, std::string_view raw)
{
    for (auto value : cases) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace corvane
