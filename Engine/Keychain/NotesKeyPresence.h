#pragma once

#include "Engine/Keychain/KeychainAccount.h"
#include "Base/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace corvane {

//! Which cloud API keys are stored, as last learned: read from the keyring the first time
//! an account is asked about, then kept up to date only by "KeychainStore.didChange".
//! Main thread only.
class NotesKeyPresence {
public:
    //! Answers from the keyring itself: true when a non-empty key is stored.
    using Read = std::function<bool(KeychainAccount)>;
    //! Runs a function on the main thread (the notification may be posted from elsewhere).
    using Deliver = std::function<void(std::function<void()>)>;

    //! Observes "KeychainStore.didChange" on `center` from any sender for as long as this
    //! object lives. Without `deliver` a notification is handled on the posting thread.
    explicit NotesKeyPresence(Read read, NotificationCenter& center = NotificationCenter::shared(), Deliver deliver = {});

    //! Whether a key is stored for `account`: the cached answer, or the keyring's on first ask.
    bool has(KeychainAccount account);

    //! Raised by one on every accepted change notification, even when the answer stays.
    std::int64_t version() const { return state_->version; }

    //! Called after every raise of `version`, so that a rule that asked can be evaluated again.
    void setOnChange(std::function<void()> onChange) { state_->onChange = std::move(onChange); }

private:
    struct State {
        std::int64_t version = 0;
        std::map<KeychainAccount, bool> known;
        std::function<void()> onChange;
        void apply(KeychainAccount account, bool present);
    };

    Read read_;
    std::shared_ptr<State> state_;
    NotificationCenter::Token token_;
};

} // namespace corvane
