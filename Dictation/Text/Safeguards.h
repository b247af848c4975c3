#pragma once

#include <string_view>

namespace corvane {

//! Decides whether a cleanup model's answer may replace the dictated text: nearly every
//! word of the answer must have been dictated, nearly every dictated word (hesitation
//! sounds aside) must survive, and both must be in the same language.
class Safeguards {
public:
    Safeguards() = delete;

    //! True when `cleaned`, the model's answer to `input`, may be used. Words are those of
    //! `TextMetrics::words`, compared as multisets. Exactly 20% new words and exactly 80%
    //! kept words still pass.
    static bool accepts(std::string_view input, std::string_view cleaned);
};

} // namespace corvane
