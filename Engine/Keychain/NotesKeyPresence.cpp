/*
 * Caches which keys are stored: has fills a missing entry from the reader, and change
 * notifications overwrite entries through State::apply.
 */
#include "Engine/Keychain/NotesKeyPresence.h"

#include "Engine/Keychain/KeychainStore.h"

#include <string>

namespace corvane {

void NotesKeyPresence::State::apply(KeychainAccount account, bool present)
{
    // The answer and version are updated first, so onChange sees the new state when it asks again.
    known[account] = present;
    ++version;
    if (onChange) {
        onChange();
    }
}

NotesKeyPresence::NotesKeyPresence(Read read, NotificationCenter& center, Deliver deliver)
    : read_(std::move(read)), state_(std::make_shared<State>())
{
    // A delivery may run after this object is gone; the weak pointer then makes it do nothing.
    std::weak_ptr<State> weak = state_;
    token_ = center.observe(KeychainStore::didChange, [weak, deliver = std::move(deliver)](const Notification& note) {
        const auto* name = note.value<std::string>("account");
        const auto account = name ? keychainAccountFromRaw(*name) : std::nullopt;
        const auto* present = note.value<bool>("present");
        if (!account || !present) {
            return;
        }
        auto apply = [weak, account = *account, present = *present] {
            if (auto state = weak.lock()) {
                state->apply(account, present);
            }
        };
        if (deliver) {
            deliver(std::move(apply));
        } else {
            apply();
        }
    });
}

bool NotesKeyPresence::has(KeychainAccount account)
{
    if (auto it = state_->known.find(account); it != state_->known.end()) {
        return it->second;
    }
    const bool answer = read_(account);
    // Learning the first answer is not a change, so version stays as it is.
    state_->known[account] = answer;
    return answer;
}

} // namespace corvane
