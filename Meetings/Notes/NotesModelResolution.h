#pragma once

#include "Engine/Generation/LanguageModel.h"

#include <memory>
#include <string>

namespace corvane {

//! The notes model the composition root resolves for one run: a model and its display name,
//! or the text stored instead of notes when none can write them.
struct NotesModelResolution {
    std::shared_ptr<LanguageModel> model; //!< set when ready
    std::string name;                     //!< the model's display name, when ready
    std::string unavailableText;          //!< what to tell the user, when not

    static NotesModelResolution ready(std::shared_ptr<LanguageModel> model, std::string name)
    {
        return { std::move(model), std::move(name), {} };
    }
    static NotesModelResolution unavailable(std::string text) { return { nullptr, {}, std::move(text) }; }

    bool isReady() const { return model != nullptr; }
};

} // namespace corvane
