#pragma once

#include "Engine/Keychain/KeychainAccount.h"
#include "Platform/Secret/SecretItems.h"

#include <optional>
#include <string>

namespace corvane {

class NotificationCenter;

//! The user's cloud API keys in the desktop keyring, never in settings or files. Every
//! change is announced with "KeychainStore.didChange" (user info "account": the account's
//! name, "present": whether a key is stored now; no sender), posted synchronously on the
//! calling thread. Nothing here logs, and no error text carries a key.
class KeychainStore {
public:
    //! The notification's name.
    static constexpr const char* didChange = "KeychainStore.didChange";
    //! The application's keyring service.
    static constexpr const char* applicationService = "com.tessfield.corvane";

    //! Posts to `center` (the process's centre unless one is given).
    explicit KeychainStore(std::string service = applicationService, NotificationCenter* center = nullptr);

    const std::string& service() const { return items_.service(); }

    //! The key stored for `account` as UTF-8 text; nothing when there is none, it cannot be
    //! read, or it is not valid UTF-8. Never throws.
    std::optional<std::string> read(KeychainAccount account) const;

    //! Stores `key` for `account` (an empty text is stored as such), or removes it when
    //! nothing is given; removing a missing key succeeds. A replacement is one step, so a
    //! failed write leaves the previous key as it was and posts nothing. Throws
    //! `SecretServiceError`.
    void write(std::optional<std::string> key, KeychainAccount account) const;

private:
    void post(KeychainAccount account, bool present) const;

    SecretItems items_;
    NotificationCenter* center_;
};

} // namespace corvane
