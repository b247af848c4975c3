#pragma once

#include "Base/Clock.h"
#include "Dictation/Insertion/KeystrokeSending.h"
#include "Dictation/Insertion/Pasteboarding.h"
#include "Dictation/Insertion/SecureInputChecking.h"
#include "Dictation/TextInserting.h"

namespace corvane {

//! Pastes a dictation through the clipboard and a synthetic paste key, then gives the user
//! back the clipboard they had, unless someone changed it meanwhile; or only copies.
class TextInserter final : public TextInserting {
public:
    //! Recordings at least this long (seconds) are copied: the user may have moved on.
    static constexpr double longRecordingSeconds = 300;

    TextInserter(Pasteboarding& pasteboard, KeystrokeSending& keystrokes, const SecureInputChecking& secureInput,
                 Duration restoreDelay, Sleeper sleep = realSleeper());

    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool restoreClipboard,
                                          double duration) override;

private:
    Pasteboarding& pasteboard_;
    KeystrokeSending& keystrokes_;
    const SecureInputChecking& secureInput_;
    Duration restoreDelay_;
    Sleeper sleep_;
};

} // namespace corvane
