#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

//! A compiled PCRE2 pattern over UTF-8 with Unicode properties (\p{L}, \s and the like
//! follow Unicode, as tokenizer patterns expect). Immutable once built; safe to share
//! between threads (each search uses its own match data).
class Pcre2Regex {
public:
    //! Compiles `pattern`; `literal` treats it as plain text. Throws TokenizerError.
    explicit Pcre2Regex(const std::string& pattern, bool literal = false);

    //! The non-overlapping matches in `text`, left to right, as (offset, length) in bytes.
    std::vector<std::pair<std::size_t, std::size_t>> findAll(std::string_view text) const;

private:
    struct Code;
    std::shared_ptr<const Code> code_;
};

} // namespace corvane
