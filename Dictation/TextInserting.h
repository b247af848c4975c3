#pragma once

#include "Dictation/InsertOutcome.h"

#include <asio/awaitable.hpp>

#include <string>

namespace corvane {

//! Delivers a finished dictation into the application that has the keyboard focus.
//! Called on the main executor only.
class TextInserting {
public:
    virtual ~TextInserting() = default;

    //! Types `text` at the cursor or copies it, and says which. `copyOnly` forces a copy;
    //! `restoreClipboard` puts the previous clipboard back after a paste; `duration` is the
    //! seconds of recorded audio (long recordings are copied).
    virtual asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool restoreClipboard,
                                                  double duration) = 0;
};

} // namespace corvane
