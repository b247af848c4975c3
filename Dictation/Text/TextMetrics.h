#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! The one word rule of dictation: the cleanup word limit, the cleanup safeguards and the
//! word counts stored with dictations all count words this way.
class TextMetrics {
public:
    TextMetrics() = delete;

    //! The lower-cased words of `text`: "’" reads as "'", and every character that is
    //! neither a letter, a number nor "'" separates words. «Don’t stop» gives «don't»,
    //! «stop»; «e-mail» and «3.5» give two words each.
    static std::vector<std::string> words(std::string_view text);
    //! The number of `words`.
    static int wordCount(std::string_view text);
};

} // namespace corvane
