#pragma once

#include <functional>
#include <string>

namespace corvane {

//! A speech language by its code ("en", "de", "ja"); an absent language means automatic
//! detection. Any code is accepted as it is stored; equality is exact and case-sensitive.
struct Language {
    std::string code;

    friend bool operator==(const Language&, const Language&) = default;
};

} // namespace corvane

//! A language hashes as its code.
template <>
struct std::hash<corvane::Language> {
    std::size_t operator()(const corvane::Language& language) const noexcept
    {
        return std::hash<std::string> {}(language.code);
    }
};
