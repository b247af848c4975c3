#pragma once

#include <string>

namespace corvane {

//! A speech language by its code ("en", "de", "ja"); an absent language means automatic
//! detection. Any code is accepted as it is stored.
struct Language {
    std::string code;

    friend bool operator==(const Language&, const Language&) = default;
};

} // namespace corvane
