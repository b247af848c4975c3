/*
 * Turns a JSON description into a flat list of regex steps and runs text through them. The
 * constructor fills steps_ through addStep, which reduces each supported kind of step to a regex
 * plus a behavior. split() starts with the whole text as one piece and lets apply() cut the pieces
 * again for every step, so the order of steps_ decides the result.
 */
#include "Engine/Tokenizers/PreTokenizer.h"

#include "Engine/Tokenizers/TokenizerError.h"

#include <nlohmann/json.hpp>

namespace corvane {

namespace {

//! The pattern a ByteLevel step splits with when its "use_regex" is on.
const std::string byteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

} // namespace

PreTokenizer::PreTokenizer(const nlohmann::json& description)
{
    if (!description.is_null()) {
        addStep(description);
    }
}

void PreTokenizer::addStep(const nlohmann::json& step)
{
    const std::string type = step.value("type", "");
    if (type == "Sequence") {
        // Nested sequences are flattened by recursion, in order, so split() needs no notion of
        // nesting.
        for (const auto& inner : step.at("pretokenizers")) {
            addStep(inner);
        }
        return;
    }
    if (type == "ByteLevel") {
        const bool useRegex = step.value("use_regex", true);
        // Without its regex the step only adds the prefix space: a pattern matching the whole piece.
        steps_.push_back({ Pcre2Regex(useRegex ? byteLevelPattern : std::string(R"((?s).+)")), Behavior::isolated,
                           step.value("add_prefix_space", false) });
        return;
    }
    if (type == "Digits") {
        // For "123" the first pattern gives the three pieces "1", "2" and "3", the second a single
        // "123".
        steps_.push_back({ Pcre2Regex(step.value("individual_digits", false) ? R"(\p{N})" : R"(\p{N}+)"),
                           Behavior::isolated });
        return;
    }
    if (type == "Split") {
        if (step.value("invert", false)) {
            throw TokenizerError("Inverted Split pre-tokenizers are not supported.");
        }
        const auto& pattern = step.at("pattern");
        // "String" wins if both members are present; its text is compiled as a literal, so "."
        // matches only a dot.
        const bool literal = pattern.contains("String");
        Pcre2Regex regex(literal ? pattern.at("String").get<std::string>() : pattern.at("Regex").get<std::string>(),
                         literal);
        const std::string behavior = step.value("behavior", "Isolated");
        Behavior b;
        if (behavior == "Isolated") {
            b = Behavior::isolated;
        } else if (behavior == "Removed") {
            b = Behavior::removed;
        } else if (behavior == "MergedWithPrevious") {
            b = Behavior::mergedWithPrevious;
        } else {
            throw TokenizerError("The Split behaviour \"" + behavior + "\" is not supported.");
        }
        steps_.push_back({ std::move(regex), b });
        return;
    }
    throw TokenizerError("The pre-tokenizer \"" + type + "\" is not supported.");
}

void PreTokenizer::apply(const Step& step, std::string_view piece, std::vector<std::string>& out)
{
    std::string prefixed;
    // The test runs for each piece the step receives, not just for the first of the text.
    // `prefixed` is declared outside the block because piece becomes a view into it and must stay
    // valid until the end of the method.
    if (step.addPrefixSpace && !piece.empty() && piece.front() != ' ') {
        prefixed = " " + std::string(piece);
        piece = prefixed;
    }
    std::size_t at = 0;
    // Empty gaps, as between two adjacent matches, are dropped here, so no step adds an empty
    // piece.
    auto emit = [&](std::string_view s) {
        if (!s.empty()) {
            out.emplace_back(s);
        }
    };
    // With "a-b" and the match (1, 1), isolated gives "a", "-", "b"; removed gives "a", "b";
    // mergedWithPrevious gives "a-", "b". `at` is the end of the previous match, so the gap is
    // what lies between the two.
    for (auto [begin, length] : step.regex.findAll(piece)) {
        const auto gap = piece.substr(at, begin - at);
        const auto match = piece.substr(begin, length);
        switch (step.behavior) {
        case Behavior::isolated:
            emit(gap);
            emit(match);
            break;
        case Behavior::removed: emit(gap); break;
        case Behavior::mergedWithPrevious: emit(std::string(gap) + std::string(match)); break;
        }
        at = begin + length;
    }
    // The rest after the last match, or the whole piece when nothing matched.
    emit(piece.substr(at));
}

std::vector<std::string> PreTokenizer::split(std::string_view text) const
{
    // Empty text comes back as one empty piece when there are no steps, but as no pieces once a
    // step has run.
    std::vector<std::string> pieces { std::string(text) };
    for (const auto& step : steps_) {
        std::vector<std::string> next;
        next.reserve(pieces.size() * 2);
        for (const auto& piece : pieces) {
            apply(step, piece, next);
        }
        pieces = std::move(next);
    }
    return pieces;
}

} // namespace corvane
