#pragma once

#include "Engine/Generation/GenerationRequest.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! Splits `text` at Unicode White_Space characters. With `omittingEmpty`, runs of
//! separators and separators at either end give nothing. After `maxSplits` splits the rest,
//! separators included, is the last piece. The pieces are views into `text`.
std::vector<std::string_view> splitAtWhitespace(std::string_view text, std::size_t maxSplits = SIZE_MAX,
                                                bool omittingEmpty = true);

namespace CleanupPrompt {

//! The fixed cleanup instruction.
extern const std::string system;

//! The cleanup request for one dictated text: 2 tokens a word plus 64, at most 1024;
//! the text unchanged as the prompt; low effort; temperature 0.
GenerationRequest request(std::string text, Duration timeout);

} // namespace CleanupPrompt

} // namespace corvane
