#include "Dictation/Text/Safeguards.h"

#include "Dictation/Text/TextMetrics.h"
#include "Platform/Language/DominantLanguage.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

namespace {

//! Hesitation sounds that the kept-words test does not ask to survive.
const std::unordered_set<std::string>& safeguardFillers()
{
    static const std::unordered_set<std::string> set { "um", "uh", "erm", "er", "ah", "hmm", "mm" };
    return set;
}

//! How many of `words` `supply` provides, each word of `supply` used at most once.
std::size_t matched(const std::vector<std::string>& words, const std::vector<std::string>& supply)
{
    std::unordered_map<std::string, int> counts;
    for (const auto& word : supply) {
        ++counts[word];
    }
    std::size_t found = 0;
    for (const auto& word : words) {
        auto it = counts.find(word);
        if (it != counts.end() && it->second > 0) {
            --it->second;
            ++found;
        }
    }
    return found;
}

} // namespace

bool Safeguards::accepts(std::string_view input, std::string_view cleaned)
{
    const auto cleanedWords = TextMetrics::words(cleaned);
    if (cleanedWords.empty()) {
        return false;
    }
    const auto inputWords = TextMetrics::words(input);

    const auto newWords = cleanedWords.size() - matched(cleanedWords, inputWords);
    // Compared as integers: new / total > 0.2 exactly when 5 × new > total.
    if (newWords * 5 > cleanedWords.size()) {
        return false;
    }

    std::vector<std::string> content;
    for (const auto& word : inputWords) {
        if (safeguardFillers().count(word) == 0) {
            content.push_back(word);
        }
    }
    // kept / content < 0.8 exactly when 5 × kept < 4 × content.
    if (!content.empty() && matched(content, cleanedWords) * 5 < content.size() * 4) {
        return false;
    }

    if (inputWords.size() < 4 || cleanedWords.size() < 4) {
        return true;
    }
    return DominantLanguage::of(input) == DominantLanguage::of(cleaned);
}

} // namespace corvane
