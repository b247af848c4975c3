/*
 * Decides which model serves a cleanup or a meeting's notes, and builds the client object for a
 * cloud choice. The functions keep no state: settings, keys and readiness come in as arguments,
 * and the result is a choice, or its absence with a message in the case of notes. makeCloudModel()
 * then takes such a choice and copies its key into the provider's client.
 */
#include "Engine/Generation/CleanupResolver.h"

#include "Engine/Generation/ClaudeCleanupModel.h"
#include "Engine/Generation/OpenAICleanupModel.h"

namespace corvane::CleanupResolver {

namespace {

constexpr std::uint64_t gibibyte = 1ull << 30;

// An empty stored key counts as no key.
bool hasText(const std::optional<std::string>& key)
{
    return key && !key->empty();
}

} // namespace

std::optional<CleanupChoice> choice(bool enabled, CleanupProvider provider, bool localReady,
                                    const std::optional<std::string>& claudeKey,
                                    const std::optional<std::string>& openAIKey)
{
    if (!enabled) {
        return std::nullopt;
    }
    // Each case looks at its own provider's readiness alone, so a missing Claude key gives no
    // cleanup even when the local model is ready.
    switch (provider) {
    case CleanupProvider::local:
        return localReady ? std::optional(CleanupChoice::local()) : std::nullopt;
    case CleanupProvider::claude:
        return hasText(claudeKey) ? std::optional(CleanupChoice::claude(*claudeKey)) : std::nullopt;
    case CleanupProvider::openAI:
        return hasText(openAIKey) ? std::optional(CleanupChoice::openAI(*openAIKey)) : std::nullopt;
    }
    return std::nullopt;
}

bool needsLocalDownload(bool onboarded, bool enabled, CleanupProvider provider, bool downloadingOrReady)
{
    return onboarded && enabled && provider == CleanupProvider::local && !downloadingOrReady;
}

NotesResolution notes(CleanupProvider provider, NotesKeyPresence& presence,
                      const std::function<std::optional<std::string>(KeychainAccount)>& readKey, bool notesReady,
                      std::uint64_t physicalMemory)
{
    // Shared by both cloud cases; `make` is the CleanupChoice factory that takes the key. presence
    // is asked first, so readKey is not called for an account without a recorded key. A key that
    // is recorded but reads back missing or empty ends in the same message.
    const auto cloud = [&](KeychainAccount account, auto make, const char* name, const char* message) {
        if (presence.has(account)) {
            if (auto key = readKey(account); hasText(key)) {
                return NotesResolution { make(std::move(*key)), name, {} };
            }
        }
        return NotesResolution { std::nullopt, {}, message };
    };
    switch (provider) {
    case CleanupProvider::claude:
        return cloud(KeychainAccount::claudeAPIKey, CleanupChoice::claude, "Claude",
                     "Add your Claude API key in Settings → Models.");
    case CleanupProvider::openAI:
        return cloud(KeychainAccount::openAIAPIKey, CleanupChoice::openAI, "OpenAI",
                     "Add your OpenAI API key in Settings → Models.");
    case CleanupProvider::local:
        break;
    }
    if (!notesReady) {
        return { std::nullopt, {}, "Download the notes model in Settings → Models." };
    }
    // Rounding up keeps a machine that reports slightly less than its nominal memory in the right
    // class: 15.6 GiB becomes 16 and gets the larger model's name, while 12 GiB gets the smaller
    // one's.
    const std::uint64_t rounded = (physicalMemory + gibibyte - 1) / gibibyte * gibibyte;
    return { CleanupChoice::local(), rounded < 16 * gibibyte ? "Qwen3 1.7B" : "Qwen3 4B", {} };
}

std::shared_ptr<CleanupModel> makeCloudModel(const CleanupChoice& choice, std::shared_ptr<HttpSession> session,
                                             Duration timeout, const ProviderBaseURLs& baseURLs)
{
    switch (choice.kind) {
    case CleanupChoice::Kind::claude:
        return std::make_shared<ClaudeCleanupModel>(choice.apiKey, std::move(session), timeout, baseURLs.claude);
    case CleanupChoice::Kind::openAI:
        return std::make_shared<OpenAICleanupModel>(choice.apiKey, std::move(session), timeout, baseURLs.openAI);
    case CleanupChoice::Kind::local:
        break;
    }
    // A local choice has no client to build here, so callers must handle null.
    return nullptr;
}

} // namespace corvane::CleanupResolver
