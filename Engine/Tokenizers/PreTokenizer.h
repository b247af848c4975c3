#pragma once

#include "Engine/Tokenizers/Pcre2Regex.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! Cuts normalized text into the pieces that BPE merges within, as the "pre_tokenizer" of a
//! tokenizer.json describes: a sequence of Split (a regex or a literal string), Digits and
//! ByteLevel steps, each applied to every piece the previous step produced.
class PreTokenizer {
public:
    //! Builds from the "pre_tokenizer" member (null means one piece). Throws TokenizerError
    //! for a step or behaviour it does not know.
    explicit PreTokenizer(const nlohmann::json& description);

    //! The pieces of `text` (valid UTF-8), in order; their concatenation is `text`, plus the
    //! prefix space a ByteLevel step may add, less what a "Removed" split drops.
    std::vector<std::string> split(std::string_view text) const;

private:
    enum class Behavior { isolated, removed, mergedWithPrevious };
    struct Step {
        Pcre2Regex regex;
        Behavior behavior;
        bool addPrefixSpace = false; //!< ByteLevel: put a space before a piece that lacks one
    };

    void addStep(const nlohmann::json& step);
    static void apply(const Step& step, std::string_view piece, std::vector<std::string>& out);

    std::vector<Step> steps_;
};

} // namespace corvane
