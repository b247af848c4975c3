#pragma once

#include "Engine/Generation/CleanupProvider.h"
#include "Engine/Generation/GenerationRequest.h"

#include <asio/awaitable.hpp>

#include <string>

namespace corvane {

//! A text generator: the local model, Claude or OpenAI. Throws `CleanupError`, or the
//! cancellation error when the calling task is cancelled.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    //! Which provider this is.
    virtual CleanupProvider provider() const = 0;
    //! Generates the answer to `request`.
    virtual asio::awaitable<std::string> generate(GenerationRequest request) = 0;
};

//! A language model that can clean up a dictation: it sizes its request with
//! `CleanupPrompt::request` and the timeout it was built with.
class CleanupModel : public LanguageModel {
public:
    //! The cleaned text of `text`.
    virtual asio::awaitable<std::string> clean(std::string text) = 0;
};

} // namespace corvane
