/*
 * Removes spoken fillers such as "um" from English text and repairs the punctuation and capitals
 * around the gap. `strip` decides by language whether to do so; `removeFillers` makes one pass
 * over the tokens. Words are matched by their lower-case cores, while the output is built from the
 * original tokens.
 */
#include "Dictation/Text/FillerWords.h"

#include "Dictation/Text/UnicodeText.h"
#include "Platform/Language/DominantLanguage.h"

#include <unordered_set>

namespace corvane {

namespace {

const std::unordered_set<std::u32string>& fillers()
{
    static const std::unordered_set<std::u32string> set { U"um", U"umm", U"uhm", U"uh", U"uhh", U"er", U"erm" };
    return set;
}

const std::unordered_set<std::u32string>& functionWords()
{
    static const std::unordered_set<std::u32string> set {
        U"i",    U"you",  U"he",   U"she",  U"it",      U"we",  U"they", U"a",     U"an",     U"the",
        U"my",   U"your", U"our",  U"this", U"and",     U"or",  U"but",  U"to",    U"of",     U"in",
        U"on",   U"at",   U"for",  U"with", U"from",    U"that", U"if",  U"because", U"is",   U"are",
        U"was",  U"were", U"can",  U"will", U"would",   U"should", U"i'm", U"it's", U"we're",
    };
    return set;
}

//! Trimmed from both ends of a token to find its core word.
constexpr std::u32string_view edgePunctuation = U".,!?;:\u2026-\u2013\u2014";

std::u32string coreOf(std::u32string_view token)
{
    std::u32string core(text::trimmed(token, edgePunctuation));
    for (auto& c : core) {
        // A typographic apostrophe becomes a plain one, so that both spellings of "it's" match the
        // function words.
        if (c == U'\u2019') {
            c = U'\'';
        }
    }
    return core;
}

bool endsSentence(char32_t c)
{
    return c == U'.' || c == U'?' || c == U'!';
}

//! What follows the run of letters at the start of a filler token.
std::u32string_view tailOf(std::u32string_view token)
{
    // "um," gives "," and "um..." gives "..."; a plain "um" gives an empty tail.
    std::size_t i = 0;
    while (i < token.size() && text::isLetter(token[i])) {
        ++i;
    }
    return token.substr(i);
}

bool isRemovableFiller(const std::u32string& core, const std::u32string& lowerCore, const std::u32string* nextLowerCore)
{
    if (fillers().count(lowerCore) == 0) {
        return false;
    }
    // A core all in capitals is kept, as "ER" may be an abbreviation; "Er" can still go.
    if (core == text::uppered(core)) {
        return false;
    }
    // "uh huh" and "uh oh" carry a meaning, so the filler stays before those words.
    return nextLowerCore == nullptr || (*nextLowerCore != U"huh" && *nextLowerCore != U"oh");
}

bool hasUpperAfterFirst(const std::u32string& token)
{
    for (std::size_t i = 1; i < token.size(); ++i) {
        if (text::isUpper(token[i])) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string FillerWords::removeFillers(std::string_view input)
{
    const auto tokens = text::splitAtSpaces(text::decode(input));
    std::vector<std::u32string> cores;
    std::vector<std::u32string> lowerCores;
    for (const auto& token : tokens) {
        cores.push_back(coreOf(token));
        lowerCores.push_back(text::lowered(cores.back()));
    }

    std::vector<std::u32string> output;
    bool capitalizeNext = false;
    std::u32string previousCore;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto* next = i + 1 < tokens.size() ? &lowerCores[i + 1] : nullptr;
        if (!isRemovableFiller(cores[i], lowerCores[i], next)) {
            auto token = tokens[i];
            // A word with a later capital, such as "iPhone", keeps its own spelling.
            if (capitalizeNext && !hasUpperAfterFirst(token)) {
                token = text::capitalizedFirst(token);
            }
            output.push_back(std::move(token));
            previousCore = lowerCores[i];
            capitalizeNext = false;
            continue;
        }
        // Here the filler stands inside a sentence. An empty last token has no final character to
        // test and counts as inside too.
        if (!output.empty() && (output.back().empty() || !endsSentence(output.back().back()))) {
            auto& last = output.back();
            const auto tail = tailOf(tokens[i]);
            // The filler's sentence mark moves to the word before and replaces a comma there:
            // "fine, um." becomes "fine."
            if (tail.size() == 1 && endsSentence(tail[0])) {
                if (!last.empty() && (last.back() == U',' || last.back() == U';' || last.back() == U':')) {
                    last.pop_back();
                }
                last.push_back(tail[0]);
            } else if (!last.empty() && last.back() == U',' && functionWords().count(previousCore) > 0) {
                // After a function word the comma only marked the pause: "the, um, cat" becomes
                // "the cat", while "well, um, yes" becomes "well, yes".
                last.pop_back();
            }
        } else if (!cores[i].empty() && text::isUpper(cores[i][0])) {
            // The filler opened the sentence, so its capital passes to the next kept word: "Um, so
            // we left" becomes "So we left". The flag outlasts further fillers in between.
            capitalizeNext = true;
        }
    }
    return text::encode(text::joinedWithSpaces(output));
}

std::string FillerWords::strip(std::string_view text, const std::optional<Language>& language)
{
    // In other languages these can be real words, as "um" and "er" are in German.
    if (language && language->code != "en") {
        return std::string(text);
    }
    auto result = removeFillers(text);
    if (result == text || language) {
        return result;
    }
    // With no language given, it is detected from the stripped text, so the fillers themselves
    // cannot sway the result; anything but English gives the input back.
    return DominantLanguage::of(result) == std::optional<std::string>("en") ? result : std::string(text);
}

} // namespace corvane
