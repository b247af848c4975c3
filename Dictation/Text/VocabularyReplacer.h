#pragma once

#include "Storage/Records/VocabularyEntry.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! Replaces every whole-word occurrence of a vocabulary entry's spoken form, in any letter
//! case, by the term exactly as the user wrote it («clawed's idea» gives «Claude's idea»).
class VocabularyReplacer {
public:
    //! One replacement: `from` is matched as a literal phrase, `to` written literally.
    struct Rule {
        std::string from;
        std::string to;
        bool operator==(const Rule&) const = default;
    };

    //! One rule per entry with a non-blank sounds-like value (trimmed of spaces and tabs,
    //! not of line breaks), longest phrase first; equal lengths keep the entries' order.
    explicit VocabularyReplacer(const std::vector<VocabularyEntry>& entries);

    //! Applies each rule in order to the result of the one before. A match needs no letter
    //! or number of any script directly before or after it. Regex syntax in a phrase and
    //! "$1" or "\" in a term are plain text.
    std::string apply(std::string_view text) const;

    const std::vector<Rule>& rules() const { return rules_; }

private:
    std::vector<Rule> rules_;
};

} // namespace corvane
