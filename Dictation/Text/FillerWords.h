#pragma once

#include "Engine/Speech/Language.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! Removes hesitation sounds («um», «uh», «er») from an English transcript and mends the
//! punctuation and capitals around each one: «So, um, we should, uh. Go.» reads «So, we
//! should. Go.». A filler in capitals, «uh huh» and «uh oh» stay.
class FillerWords {
public:
    FillerWords() = delete;

    //! `text` without its fillers. A language other than English leaves it as it is; with
    //! automatic detection the result is used only when it reads as English.
    static std::string strip(std::string_view text, const std::optional<Language>& language);

    //! The removal itself, without the language gate. Tokens are split at spaces only;
    //! the output joins them with single spaces.
    static std::string removeFillers(std::string_view text);
};

} // namespace corvane
