#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! The language a text is mostly written in, by CLD2. Pure and safe from any thread.
class DominantLanguage {
public:
    DominantLanguage() = delete;

    //! The ISO 639-1 code ("en", "fr", "zh") of the dominant language of `text` (UTF-8),
    //! or nothing when the text holds no letter or the detector can't tell. Short texts
    //! get the detector's best guess, reliable or not, so that a short English dictation
    //! still reads as English.
    static std::optional<std::string> of(std::string_view text);
};

} // namespace corvane
