#pragma once

#include "Engine/Generation/GenerationRequest.h"

#include <string>

namespace corvane {

namespace CleanupPrompt {

//! The fixed cleanup instruction.
extern const std::string system;

//! The cleanup request for one dictated text: 2 tokens a word plus 64, at most 1024;
//! the text unchanged as the prompt; low effort; temperature 0.
GenerationRequest request(std::string text, Duration timeout);

} // namespace CleanupPrompt

} // namespace corvane
