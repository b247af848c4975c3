#include "Dictation/Insertion/X11Pasteboard.h"

#include "Base/Log.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);
} // namespace

X11Pasteboard::X11Pasteboard(std::shared_ptr<X11Connection> connection) : clipboard_(std::move(connection)) {}

std::uint64_t X11Pasteboard::changeCount()
{
    try {
        return clipboard_.currentSerial();
    } catch (const X11Unavailable&) {
        return 0;
    }
}

asio::awaitable<std::vector<PasteboardItemSnapshot>> X11Pasteboard::snapshot()
{
    // The owner may be a window of this very process, served on this thread: wait without
    // blocking it, and come back here with the result.
    auto content = co_await asio::async_initiate<decltype(asio::use_awaitable), void(X11Clipboard::Snapshot)>(
        [this](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            clipboard_.snapshot([shared](X11Clipboard::Snapshot snapshot) {
                auto executor = asio::get_associated_executor(*shared);
                asio::post(executor, [shared, snapshot = std::move(snapshot)]() mutable {
                    (*shared)(std::move(snapshot));
                });
            });
        },
        asio::use_awaitable);
    if (content.content.empty()) {
        co_return std::vector<PasteboardItemSnapshot> {};
    }
    co_return std::vector<PasteboardItemSnapshot> { { std::move(content.content) } };
}

void X11Pasteboard::restore(const std::vector<PasteboardItemSnapshot>& items)
{
    // X has one item per selection: the formats of every item go in, the first item's win.
    ClipboardContent content;
    for (const auto& item : items) {
        content.insert(item.data.begin(), item.data.end());
    }
    try {
        clipboard_.own(std::move(content));
    } catch (const X11Unavailable&) {
        logger.error("The clipboard could not be given back: the X server is gone");
    }
}

void X11Pasteboard::write(const std::string& text, bool transient)
{
    try {
        if (clipboard_.own(X11Clipboard::textContent(text, transient)) == 0) {
            logger.error("The clipboard could not be taken");
        }
    } catch (const X11Unavailable&) {
        logger.error("The clipboard could not be written: the X server is gone");
    }
}

} // namespace corvane
