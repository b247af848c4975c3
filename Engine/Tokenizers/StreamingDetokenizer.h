#pragma once

#include "Engine/Tokenizers/ByteLevelBpe.h"

#include <string>

namespace corvane {

//! Turns tokens into text one at a time while they are generated. A character whose bytes
//! span several tokens is held back until it is whole, so every chunk is valid UTF-8 and
//! the chunks joined equal `decode` of all the tokens.
class StreamingDetokenizer {
public:
    explicit StreamingDetokenizer(ByteLevelBpe tokenizer) : tokenizer_(std::move(tokenizer)) {}

    //! The text that `id` completes; may be empty.
    std::string push(ByteLevelBpe::TokenID id);
    //! What is still held back, as text (U+FFFD for an unfinished character).
    std::string finish();

private:
    ByteLevelBpe tokenizer_;
    std::string pending_;
};

} // namespace corvane
