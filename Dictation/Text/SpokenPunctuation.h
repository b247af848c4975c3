#pragma once

#include <string>
#include <string_view>

namespace corvane {

//! Turns spoken punctuation commands of an English transcript into the marks themselves
//! («see you tomorrow period new line thanks» gives «See you tomorrow.\nThanks»), attaches
//! each mark to the word before it and capitalises the first word and every word after a
//! sentence end or a line break.
class SpokenPunctuation {
public:
    SpokenPunctuation() = delete;

    //! Tokens are split at spaces only; line breaks already in the text are not commands.
    static std::string apply(std::string_view text);
};

} // namespace corvane
