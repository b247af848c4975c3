#pragma once

#include "Platform/X11/X11Connection.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! One format of clipboard content: its bytes and the property type it is delivered as.
struct ClipboardFormat {
    std::vector<std::uint8_t> bytes;
    //! The X property type ("UTF8_STRING", "image/png", ...).
    std::string type;

    friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

//! Clipboard content: every format by its target name ("UTF8_STRING", "image/png", ...).
using ClipboardContent = std::map<std::string, ClipboardFormat>;

//! The CLIPBOARD selection of the X session, owned and read through one hidden window.
//! Large content moves in increments (INCR) both ways. Every member may be called from any
//! thread except the connection's own; the work runs on the connection's thread.
class X11Clipboard {
public:
    explicit X11Clipboard(std::shared_ptr<X11Connection> connection);
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    struct Snapshot {
        //! Every format the owner delivered; empty when the clipboard has no owner.
        ClipboardContent content;
        //! Formats the owner offered but did not deliver in time (or at all).
        std::vector<std::string> missing;
    };

    //! Reads every format of the current content, waiting at most `perFormat` for each.
    //! `done` runs on the connection's thread. Our own content is read without the server.
    void snapshot(std::function<void(Snapshot)> done, std::chrono::milliseconds perFormat = std::chrono::seconds(1));

    //! Owns the clipboard with `content` (empty: leaves the clipboard without an owner);
    //! returns the serial of that content, 0 when the server refused or is gone.
    std::uint64_t own(ClipboardContent content);

    //! The serial of our content while we still own the clipboard with it; 0 once another
    //! client took it. Asks the server, so an ownership change not yet reported still counts.
    std::uint64_t currentSerial();

    //! Asks the session's clipboard manager to keep our content, which otherwise goes with
    //! this process; serves its requests meanwhile. False when no manager answered in time.
    //! The destructor does it while we own the clipboard.
    bool handOver(std::chrono::milliseconds timeout = std::chrono::seconds(2));

    //! The text formats of `text`; `secret` adds "x-kde-passwordManagerHint" = "secret",
    //! the hint by which clipboard managers leave an entry out of their history.
    static ClipboardContent textContent(const std::string& text, bool secret);

private:
    struct Transfer;
    void handle(Display* display, XEvent& event);
    void serve(Display* display, const XEvent& event);
    bool deliver(Display* display, Window requestor, Atom property, Atom target);
    bool deliverMultiple(Display* display, Window requestor, Atom property);
    bool saveWithManager(Display* display, std::chrono::milliseconds timeout);
    void continueTransfer(Display* display, const XEvent& event);
    Snapshot read(Display* display, std::chrono::milliseconds perFormat);
    std::optional<ClipboardFormat> convert(Display* display, Atom target, std::chrono::milliseconds timeout);

    std::shared_ptr<X11Connection> connection_;
    Window window_ = 0;
    int eventHandler_ = 0;
    // Connection thread only, apart from the serial.
    ClipboardContent content_;
    bool owned_ = false;
    std::atomic<std::uint64_t> serial_ { 0 };
    std::uint64_t nextSerial_ = 1;
    std::vector<std::unique_ptr<Transfer>> transfers_;
};

} // namespace corvane
