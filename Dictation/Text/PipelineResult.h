#pragma once

#include "Engine/Generation/CleanupError.h"

#include <optional>
#include <string>

namespace corvane {

//! What the text pipeline made of one transcript.
struct PipelineResult {
    std::string text; //!< the text to deliver
    //! The text before cleanup (fillers, spoken punctuation and the first vocabulary pass
    //! applied); equal to `text` when no cleanup ran or its answer was not used.
    std::string originalText;
    //! Set only when the cleanup model threw; `text` is then the uncleaned text.
    std::optional<CleanupError> cleanupError;

    friend bool operator==(const PipelineResult&, const PipelineResult&) = default;
};

} // namespace corvane
