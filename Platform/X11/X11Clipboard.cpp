#include "Platform/X11/X11Clipboard.h"

#include "Base/Log.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);

//! Content above this many bytes is sent in increments of this size.
constexpr std::size_t chunkSize = 256 * 1024;
//! A requestor that stops taking increments for this long is given up.
constexpr auto transferTimeout = std::chrono::seconds(10);

using Deadline = std::chrono::steady_clock::time_point;

//! Waits on the connection's thread for an event that `matches`, leaving every other
//! event queued for the normal dispatch; false at the deadline or on a lost connection.
template <class Match>
bool waitFor(Display* display, XEvent& event, Match matches, Deadline deadline)
{
    struct Context {
        Match* match;
    } context { &matches };
    auto predicate = [](Display*, XEvent* candidate, XPointer pointer) -> Bool {
        return (*reinterpret_cast<Context*>(pointer)->match)(*candidate) ? True : False;
    };
    for (;;) {
        if (XCheckIfEvent(display, &event, predicate, reinterpret_cast<XPointer>(&context))) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        XFlush(display);
        pollfd fd { ConnectionNumber(display), POLLIN, 0 };
        if (::poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 100))) > 0 && (fd.revents & (POLLHUP | POLLERR))) {
            return false;
        }
    }
}

//! Reads a whole 8-bit property and deletes it; none when it is absent or not 8-bit.
std::optional<ClipboardFormat> readProperty(Display* display, Window window, Atom property, Atom* typeOut = nullptr)
{
    ClipboardFormat result;
    long offset = 0;
    Atom type = None;
    for (;;) {
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, offset, 1L << 20, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success) {
            return std::nullopt;
        }
        if (type == None) {
            if (data) {
                XFree(data);
            }
            return std::nullopt;
        }
        if (format == 8 && data) {
            result.bytes.insert(result.bytes.end(), data, data + count);
        }
        if (data) {
            XFree(data);
        }
        if (format != 8 && format != 0) {
            XDeleteProperty(display, window, property);
            if (typeOut) {
                *typeOut = type;
            }
            return std::nullopt;
        }
        if (after == 0) {
            break;
        }
        offset += static_cast<long>(count / 4);
    }
    XDeleteProperty(display, window, property);
    if (typeOut) {
        *typeOut = type;
    }
    char* name = XGetAtomName(display, type);
    result.type = name ? name : "";
    if (name) {
        XFree(name);
    }
    return result;
}

//! The most property bytes one request may carry on this server, with room for the header.
std::size_t pieceLimit(Display* display)
{
    long words = XExtendedMaxRequestSize(display);
    if (words == 0) {
        words = XMaxRequestSize(display);
    }
    return static_cast<std::size_t>(words) * 4 - 1024;
}

std::string atomName(Display* display, Atom atom)
{
    char* name = XGetAtomName(display, atom);
    std::string result = name ? name : "";
    if (name) {
        XFree(name);
    }
    return result;
}
} // namespace

struct X11Clipboard::Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point lastActivity;
};

X11Clipboard::X11Clipboard(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection))
{
    window_ = connection_->call([](Display* display) {
        const Window root = DefaultRootWindow(display);
        const Window window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        XFlush(display);
        return window;
    });
    eventHandler_ = connection_->addEventHandler([this](Display* display, XEvent& event) { handle(display, event); });
}

X11Clipboard::~X11Clipboard()
{
    if (!connection_->isLost()) {
        // After a restore the user's own clipboard lives here: leave it with the manager.
        handOver();
    }
    connection_->removeEventHandler(eventHandler_);
    if (connection_->isLost()) {
        return;
    }
    try {
        connection_->call([this](Display* display) {
            XDestroyWindow(display, window_);
            XFlush(display);
        });
    } catch (const X11Unavailable&) {
    }
}

bool X11Clipboard::handOver(std::chrono::milliseconds timeout)
{
    try {
        return connection_->call([this, timeout](Display* display) { return saveWithManager(display, timeout); });
    } catch (const X11Unavailable&) {
        return false;
    }
}

bool X11Clipboard::saveWithManager(Display* display, std::chrono::milliseconds timeout)
{
    if (!owned_ || XGetSelectionOwner(display, X11Connection::atom(display, "CLIPBOARD")) != window_) {
        return true; // nothing of ours to keep
    }
    const Atom manager = X11Connection::atom(display, "CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(display, manager) == None) {
        logger.notice("No clipboard manager runs: the clipboard empties when Corvane quits");
        return false;
    }
    XConvertSelection(display, manager, X11Connection::atom(display, "SAVE_TARGETS"),
                      X11Connection::atom(display, "CORVANE_SAVE"), window_, CurrentTime);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto relevant = [&](const XEvent& e) {
        return (e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == manager) ||
               (e.type == SelectionRequest && e.xselectionrequest.owner == window_) ||
               (e.type == SelectionClear && e.xselectionclear.window == window_) ||
               (e.type == PropertyNotify && e.xproperty.window != window_ && e.xproperty.state == PropertyDelete);
    };
    XEvent event;
    // The manager reads every format from us before it answers.
    while (waitFor(display, event, relevant, deadline)) {
        if (event.type == SelectionNotify) {
            return event.xselection.property != None;
        }
        handle(display, event);
    }
    logger.error("The clipboard manager did not take the clipboard in time");
    return false;
}

ClipboardContent X11Clipboard::textContent(const std::string& text, bool secret)
{
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    ClipboardContent content {
        { "UTF8_STRING", { bytes, "UTF8_STRING" } },
        { "text/plain;charset=utf-8", { bytes, "text/plain;charset=utf-8" } },
        { "TEXT", { bytes, "UTF8_STRING" } },
    };
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
    if (ascii) {
        content["STRING"] = { bytes, "STRING" };
        content["text/plain"] = { bytes, "text/plain" };
    }
    if (secret) {
        content["x-kde-passwordManagerHint"] = { { 's', 'e', 'c', 'r', 'e', 't' }, "x-kde-passwordManagerHint" };
    }
    return content;
}

void X11Clipboard::snapshot(std::function<void(Snapshot)> done, std::chrono::milliseconds perFormat)
{
    // `done` is called exactly once: with what was read, or with nothing when the work is
    // dropped because the connection is lost (the caller must never wait forever).
    struct Once {
        std::function<void(Snapshot)> done;
        ~Once()
        {
            if (done) {
                done({});
            }
        }
    };
    auto once = std::make_shared<Once>(); // not from a temporary: its copy would call `done` too
    once->done = std::move(done);
    connection_->post([this, once, perFormat](Display* display) {
        auto done = std::move(once->done);
        once->done = nullptr;
        done(read(display, perFormat));
    });
}

X11Clipboard::Snapshot X11Clipboard::read(Display* display, std::chrono::milliseconds perFormat)
{
    const Atom clipboard = X11Connection::atom(display, "CLIPBOARD");
    const Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None) {
        return {};
    }
    if (owner == window_ && owned_) {
        return { content_, {} };
    }
    Snapshot snapshot;
    const Atom targetsAtom = X11Connection::atom(display, "TARGETS");
    const Atom property = X11Connection::atom(display, "CORVANE_CLIPBOARD");
    XEvent event;
    XDeleteProperty(display, window_, property);
    XConvertSelection(display, clipboard, targetsAtom, property, window_, CurrentTime);
    auto isNotify = [&](Atom target) {
        return [&, target](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.target == target;
        };
    };
    if (!waitFor(display, event, isNotify(targetsAtom), std::chrono::steady_clock::now() + perFormat) ||
        event.xselection.property == None) {
        logger.error("The clipboard's owner did not list its formats");
        snapshot.missing.push_back("TARGETS");
        return snapshot;
    }
    std::vector<Atom> targets;
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window_, property, 0, 4096, True, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data); // Xlib hands 32-bit items as longs
            targets.assign(atoms, atoms + count);
        }
        if (data) {
            XFree(data);
        }
    }
    static const char* const metaTargets[] = { "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR" };
    for (Atom target : targets) {
        const std::string name = atomName(display, target);
        if (name.empty() || std::find(std::begin(metaTargets), std::end(metaTargets), name) != std::end(metaTargets)) {
            continue;
        }
        if (auto format = convert(display, target, perFormat)) {
            snapshot.content[name] = std::move(*format);
        } else {
            snapshot.missing.push_back(name);
        }
    }
    if (!snapshot.missing.empty()) {
        logger.error("The clipboard's owner did not deliver %zu of its formats", snapshot.missing.size());
    }
    return snapshot;
}

std::optional<ClipboardFormat> X11Clipboard::convert(Display* display, Atom target, std::chrono::milliseconds timeout)
{
    const Atom clipboard = X11Connection::atom(display, "CLIPBOARD");
    const Atom property = X11Connection::atom(display, "CORVANE_CLIPBOARD");
    const Atom incr = X11Connection::atom(display, "INCR");
    XDeleteProperty(display, window_, property);
    XConvertSelection(display, clipboard, target, property, window_, CurrentTime);
    XEvent event;
    auto notified = [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.target == target;
    };
    if (!waitFor(display, event, notified, std::chrono::steady_clock::now() + timeout) || event.xselection.property == None) {
        return std::nullopt;
    }
    Atom type = None;
    auto first = readProperty(display, window_, property, &type);
    if (type != incr) {
        return first;
    }
    // In increments: deleting the INCR property asked for the first piece; each piece is
    // read and deleted in turn until an empty one ends the transfer.
    ClipboardFormat whole;
    auto newValue = [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
    };
    for (;;) {
        if (!waitFor(display, event, newValue, std::chrono::steady_clock::now() + timeout)) {
            return std::nullopt;
        }
        Atom pieceType = None;
        auto piece = readProperty(display, window_, property, &pieceType);
        if (!piece && pieceType == None) {
            continue; // the notice of a value already taken (the INCR announcement's own)
        }
        if (!piece) {
            return std::nullopt;
        }
        if (piece->bytes.empty()) {
            whole.type = piece->type;
            return whole;
        }
        whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
}

std::uint64_t X11Clipboard::own(ClipboardContent content)
{
    return connection_->call([this, content = std::move(content)](Display* display) mutable -> std::uint64_t {
        const Atom clipboard = X11Connection::atom(display, "CLIPBOARD");
        if (content.empty()) {
            if (owned_ && XGetSelectionOwner(display, clipboard) == window_) {
                XSetSelectionOwner(display, clipboard, None, CurrentTime);
            }
            owned_ = false;
            content_.clear();
            serial_ = 0;
            XFlush(display);
            return nextSerial_++;
        }
        content_ = std::move(content);
        XSetSelectionOwner(display, clipboard, window_, CurrentTime);
        if (XGetSelectionOwner(display, clipboard) != window_) {
            owned_ = false;
            content_.clear();
            serial_ = 0;
            return 0;
        }
        owned_ = true;
        serial_ = nextSerial_++;
        return serial_.load();
    });
}

std::uint64_t X11Clipboard::currentSerial()
{
    return connection_->call([this](Display* display) -> std::uint64_t {
        if (!owned_ || XGetSelectionOwner(display, X11Connection::atom(display, "CLIPBOARD")) != window_) {
            return 0;
        }
        return serial_.load();
    });
}

void X11Clipboard::handle(Display* display, XEvent& event)
{
    switch (event.type) {
    case SelectionRequest: serve(display, event); break;
    case SelectionClear:
        if (event.xselectionclear.window == window_ &&
            event.xselectionclear.selection == X11Connection::atom(display, "CLIPBOARD")) {
            owned_ = false;
            serial_ = 0;
            content_.clear();
        }
        break;
    case PropertyNotify:
        if (event.xproperty.state == PropertyDelete && event.xproperty.window != window_) {
            continueTransfer(display, event);
        }
        break;
    default: break;
    }
}

void X11Clipboard::serve(Display* display, const XEvent& event)
{
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (request.owner != window_) {
        return;
    }
    // Old clients name no property: the answer then goes into the target's name.
    const Atom property = request.property == None ? request.target : request.property;
    const bool delivered = owned_ && request.selection == X11Connection::atom(display, "CLIPBOARD") &&
                           deliver(display, request.requestor, property, request.target);
    XEvent reply {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = delivered ? property : None;
    reply.xselection.time = request.time;
    X11Connection::trapErrors(display, [&] { XSendEvent(display, request.requestor, False, NoEventMask, &reply); });
}

bool X11Clipboard::deliver(Display* display, Window requestor, Atom property, Atom target)
{
    const std::string name = atomName(display, target);
    if (name == "MULTIPLE") {
        return deliverMultiple(display, requestor, property);
    }
    if (name == "TARGETS") {
        std::vector<Atom> atoms { X11Connection::atom(display, "TARGETS") };
        for (const auto& [format, data] : content_) {
            atoms.push_back(X11Connection::atom(display, format.c_str()));
        }
        return X11Connection::trapErrors(display, [&] {
                   XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                                   reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
               }) == 0;
    }
    const auto found = content_.find(name);
    if (found == content_.end()) {
        return false; // MULTIPLE and TIMESTAMP among them: refused, as clients expect may happen
    }
    const ClipboardFormat& format = found->second;
    const Atom type = X11Connection::atom(display, format.type.empty() ? name.c_str() : format.type.c_str());
    const std::size_t largest = std::min<std::size_t>(chunkSize, pieceLimit(display));
    if (format.bytes.size() <= largest) {
        return X11Connection::trapErrors(display, [&] {
                   XChangeProperty(display, requestor, property, type, 8, PropModeReplace, format.bytes.data(),
                                   static_cast<int>(format.bytes.size()));
               }) == 0;
    }
    // Too large for one request: announce the size as INCR and send a piece each time the
    // requestor deletes the property.
    const long size = static_cast<long>(format.bytes.size());
    const int error = X11Connection::trapErrors(display, [&] {
        XSelectInput(display, requestor, PropertyChangeMask);
        XChangeProperty(display, requestor, property, X11Connection::atom(display, "INCR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
    });
    if (error != 0) {
        return false;
    }
    transfers_.push_back(std::make_unique<Transfer>(
        Transfer { requestor, property, type, format.bytes, 0, std::chrono::steady_clock::now() }));
    return true;
}

bool X11Clipboard::deliverMultiple(Display* display, Window requestor, Atom property)
{
    // The requestor lists (target, property) pairs; a target we cannot give becomes None.
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int error = X11Connection::trapErrors(display, [&] {
        XGetWindowProperty(display, requestor, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data);
    });
    if (error != 0 || !data || format != 32) {
        if (data) {
            XFree(data);
        }
        return false;
    }
    std::vector<Atom> pairs(reinterpret_cast<const Atom*>(data), reinterpret_cast<const Atom*>(data) + count);
    XFree(data);
    const Atom multiple = X11Connection::atom(display, "MULTIPLE");
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs[i] == multiple || !deliver(display, requestor, pairs[i + 1], pairs[i])) {
            pairs[i] = None;
        }
    }
    return X11Connection::trapErrors(display, [&] {
               XChangeProperty(display, requestor, property, type, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
           }) == 0;
}

void X11Clipboard::continueTransfer(Display* display, const XEvent& notified)
{
    const XPropertyEvent& event = notified.xproperty;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(transfers_, [&](const auto& t) { return now - t->lastActivity > transferTimeout; });
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const auto& t) { return t->requestor == event.window && t->property == event.atom; });
    if (it == transfers_.end()) {
        return;
    }
    Transfer& transfer = **it;
    const std::size_t length = std::min(std::min<std::size_t>(chunkSize, pieceLimit(display)), transfer.bytes.size() - transfer.sent);
    const int error = X11Connection::trapErrors(display, [&] {
        XChangeProperty(display, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                        transfer.bytes.data() + transfer.sent, static_cast<int>(length));
    });
    transfer.sent += length;
    transfer.lastActivity = now;
    if (error != 0 || length == 0) {
        // The empty piece went out (or the requestor vanished): the transfer is over.
        transfers_.erase(it);
    }
}

} // namespace corvane
