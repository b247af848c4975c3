#pragma once

#include "Engine/Speech/Parakeet/ParakeetVocabulary.h"

#include <string>
#include <vector>

namespace corvane {

//! Everything one recognition of a buffer produced.
struct ParakeetResult {
    std::string text;                  //!< the written tokens joined, as the vocabulary writes them
    std::vector<ParakeetToken> tokens; //!< written tokens with their spans, in order
};

} // namespace corvane
