#pragma once

#include "Dictation/TextInserting.h"

#include <deque>
#include <functional>

namespace corvane {

//! The inserter the controller sees: one insertion at a time, and only copies while this
//! session cannot type into other applications (no XTest, no writable uinput). Main thread.
class SafeInserter final : public TextInserting {
public:
    SafeInserter(TextInserting& inner, std::function<bool()> canType);

    asio::awaitable<InsertOutcome> insert(std::string text, bool copyOnly, bool restoreClipboard,
                                          double duration) override;

private:
    asio::awaitable<void> takeTurn();
    void endTurn();

    TextInserting& inner_;
    std::function<bool()> canType_;
    bool busy_ = false;
    //! Insertions waiting for their turn, resumed in order.
    std::deque<std::function<void()>> waiting_;
};

} // namespace corvane
