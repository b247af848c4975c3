#pragma once

#include <string>

namespace corvane {

//! Which model cleans up a dictation or writes notes: a cloud provider with the user's key,
//! or the on-device model. Equal when the provider is the same and, for the cloud, the keys
//! are equal. Never print one: a cloud choice holds a key.
struct CleanupChoice {
    enum class Kind { claude, openAI, local };

    Kind kind = Kind::local;
    //! The API key of a cloud choice; empty for `local`.
    std::string apiKey;

    static CleanupChoice claude(std::string key) { return { Kind::claude, std::move(key) }; }
    static CleanupChoice openAI(std::string key) { return { Kind::openAI, std::move(key) }; }
    static CleanupChoice local() { return { Kind::local, {} }; }

    friend bool operator==(const CleanupChoice& a, const CleanupChoice& b)
    {
        return a.kind == b.kind && (a.kind == Kind::local || a.apiKey == b.apiKey);
    }
};

} // namespace corvane
