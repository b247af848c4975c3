/*
 * Keeps API keys in the keyring under their account names and announces each completed write or
 * removal.
 */
#include "Engine/Keychain/KeychainStore.h"

#include "Base/NotificationCenter.h"

namespace corvane {

// The centre is held by plain pointer, so one passed in must outlive the store.
KeychainStore::KeychainStore(std::string service, NotificationCenter* center)
    : items_(std::move(service)), center_(center ? center : &NotificationCenter::shared())
{
}

std::optional<std::string> KeychainStore::read(KeychainAccount account) const
{
    return items_.lookupText(std::string(rawValue(account)));
}

void KeychainStore::write(std::optional<std::string> key, KeychainAccount account) const
{
    const std::string name(rawValue(account));
    if (key) {
        items_.store(name, *key);
    } else {
        items_.clear(name);
    }
    post(account, key.has_value());
}

void KeychainStore::post(KeychainAccount account, bool present) const
{
    // NotesKeyPresence reads these values as std::string and bool and ignores a note with other
    // types.
    center_->post(didChange, nullptr, { { "account", std::string(rawValue(account)) }, { "present", present } });
}

} // namespace corvane
