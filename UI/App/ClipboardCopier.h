#pragma once

#include "Dictation/TextInserting.h"

namespace corvane {

//! Puts a dictation on the clipboard and reports it as copied: the delivery the
//! application uses until synthetic typing is wired in. The reason follows the inserter's
//! order: the copy-only request, then a recording of 300 s or more, else the setting.
//! Main (GUI) thread only.
class ClipboardCopier final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool restoreClipboard,
                                          double duration) override;
};

} // namespace corvane
