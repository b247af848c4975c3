#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

//! One vocabulary term and how it sounds when spoken; one row of "vocabulary". Both texts
//! are stored exactly as given.
struct VocabularyEntry {
    std::optional<std::int64_t> id; //!< row id; absent before the first save
    std::string term; //!< the written form
    std::string soundsLike; //!< the spoken form, as the user typed it

    bool operator==(const VocabularyEntry&) const = default;
};

} // namespace corvane
