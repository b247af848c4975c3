#pragma once

#include "Platform/X11/X11Clipboard.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

//! One item of the clipboard with every format it offered.
struct PasteboardItemSnapshot {
    ClipboardContent data;

    friend bool operator==(const PasteboardItemSnapshot&, const PasteboardItemSnapshot&) = default;
};

//! The clipboard as the inserter needs it. Main thread.
class Pasteboarding {
public:
    virtual ~Pasteboarding() = default;

    //! Changes whenever the content changes; on X11 the serial of our own content while we
    //! still own the clipboard with it, and 0 once anyone else took it.
    virtual std::uint64_t changeCount() = 0;
    //! Every item with every format; empty for an empty clipboard.
    virtual asio::awaitable<std::vector<PasteboardItemSnapshot>> snapshot() = 0;
    //! Puts `items` back; an empty list leaves the clipboard empty.
    virtual void restore(const std::vector<PasteboardItemSnapshot>& items) = 0;
    //! Replaces the content by `text`; `transient` asks clipboard managers to skip it.
    virtual void write(const std::string& text, bool transient) = 0;
};

} // namespace corvane
