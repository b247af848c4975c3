/*
 * Presents one X11 clipboard object as the inserter's pasteboard.
 */
#pragma once

#include "Dictation/Insertion/Pasteboarding.h"
#include "Platform/X11/X11Clipboard.h"

#include <asio/any_io_executor.hpp>

#include <memory>

namespace corvane {

//! The X session's CLIPBOARD as the inserter's pasteboard. Main thread.
class X11Pasteboard final : public Pasteboarding {
public:
    explicit X11Pasteboard(std::shared_ptr<X11Connection> connection);

    std::uint64_t changeCount() override;
    asio::awaitable<std::vector<PasteboardItemSnapshot>> snapshot() override;
    void restore(const std::vector<PasteboardItemSnapshot>& items) override;
    // Returns no result, so a caller learns from `changeCount` whether the text was taken.
    void write(const std::string& text, bool transient) override;

    // The reference points into this object and must not outlive it.
    X11Clipboard& clipboard() { return clipboard_; }

private:
    X11Clipboard clipboard_;
};

} // namespace corvane
