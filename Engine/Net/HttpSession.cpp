#include "Engine/Net/HttpSession.h"

#include "Base/Error.h"
#include "Engine/Net/HttpTransportError.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

namespace {

using Completion = std::function<void(std::exception_ptr, HttpResponse)>;

//! One request in flight. Owned by the transfer thread once handed over.
struct Transfer {
    HttpRequest request;
    Completion complete;
    std::atomic<bool> cancelled { false };
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string received;

    ~Transfer()
    {
        curl_slist_free_all(headers);
        if (easy) {
            curl_easy_cleanup(easy);
        }
    }
};

//! Called by libcurl: nothing may be thrown into it, so a body that cannot be kept (no
//! memory) refuses the data and the transfer ends with libcurl's write error.
size_t appendBody(char* data, size_t size, size_t count, void* target) noexcept
{
    try {
        static_cast<Transfer*>(target)->received.append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;
    }
}

//! Prepares the easy handle of `transfer`; false when libcurl has no memory for it.
bool configure(Transfer& transfer)
{
    transfer.easy = curl_easy_init();
    if (!transfer.easy) {
        return false;
    }
    CURL* curl = transfer.easy;
    const HttpRequest& request = transfer.request;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.transportTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvane/1");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    for (const auto& [name, value] : request.headers) {
        transfer.headers = curl_slist_append(transfer.headers, (name + ": " + value).c_str());
    }
    // libcurl would otherwise wait for a "100 Continue" before sending a larger body.
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    return true;
}

void finish(Transfer& transfer, CURLcode code)
{
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK || (code == CURLE_PARTIAL_FILE && status > 0)) {
        transfer.complete(nullptr, HttpResponse { status, std::move(transfer.received), code == CURLE_OK });
        return;
    }
    transfer.complete(std::make_exception_ptr(HttpTransportError(code, curl_easy_strerror(code))), {});
}

void finishCancelled(Transfer& transfer)
{
    transfer.complete(std::make_exception_ptr(Cancelled()), {});
}

} // namespace

//! The transfer thread and what it shares with the callers.
struct HttpSession::Core {
    CURLM* multi = nullptr;
    std::mutex lock;
    std::vector<std::shared_ptr<Transfer>> incoming; //!< guarded by `lock`
    bool stopping = false;                           //!< guarded by `lock`
    std::map<CURL*, std::shared_ptr<Transfer>> active; //!< transfer thread only
    std::thread thread;

    //! Runs wherever the last owner lets go: after the join, or at the end of a detached
    //! transfer thread. Every easy handle has left the multi handle by then.
    ~Core()
    {
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }

    void add(std::shared_ptr<Transfer> transfer)
    {
        {
            std::lock_guard guard(lock);
            if (!stopping) {
                incoming.push_back(std::move(transfer));
                transfer = nullptr;
            }
        }
        if (transfer) {
            finishCancelled(*transfer);
            return;
        }
        curl_multi_wakeup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }

    //! Moves new transfers into the multi handle; false once the session stops.
    bool takeIncoming()
    {
        std::vector<std::shared_ptr<Transfer>> taken;
        bool stop = false;
        {
            std::lock_guard guard(lock);
            taken.swap(incoming);
            stop = stopping;
        }
        for (auto& transfer : taken) {
            if (stop || transfer->cancelled) {
                finishCancelled(*transfer);
            } else if (!configure(*transfer)) {
                transfer->complete(std::make_exception_ptr(HttpTransportError(CURLE_OUT_OF_MEMORY, "out of memory")), {});
            } else {
                curl_multi_add_handle(multi, transfer->easy);
                active.emplace(transfer->easy, transfer);
            }
        }
        return !stop;
    }

    void dropCancelled(bool all)
    {
        for (auto it = active.begin(); it != active.end();) {
            if (all || it->second->cancelled) {
                curl_multi_remove_handle(multi, it->first);
                finishCancelled(*it->second);
                it = active.erase(it);
            } else {
                ++it;
            }
        }
    }

    void collectFinished()
    {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            auto it = active.find(message->easy_handle);
            if (it == active.end()) {
                continue;
            }
            const CURLcode code = message->data.result;
            auto transfer = it->second;
            curl_multi_remove_handle(multi, it->first);
            active.erase(it);
            finish(*transfer, code);
        }
    }

    void run()
    {
        while (takeIncoming()) {
            dropCancelled(false);
            int running = 0;
            curl_multi_perform(multi, &running);
            collectFinished();
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        dropCancelled(true);
    }
};

HttpSession::HttpSession() : core_(std::make_shared<Core>())
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)initialised;
    core_->multi = curl_multi_init();
    core_->thread = std::thread([core = core_] { core->run(); });
}

HttpSession::~HttpSession()
{
    {
        std::lock_guard guard(core_->lock);
        core_->stopping = true;
    }
    core_->wake();
    if (std::this_thread::get_id() == core_->thread.get_id()) {
        // The last owner let go inside a completion on the transfer thread itself, which cannot
        // join itself: it ends its loop on its own, cancelling what is left, and its own owner
        // of the core frees the multi handle when it ends.
        core_->thread.detach();
    } else {
        core_->thread.join();
    }
}

asio::awaitable<HttpResponse> HttpSession::send(HttpRequest request)
{
    auto core = core_;
    auto initiation = [core, request = std::move(request)](auto handler) mutable {
        using Handler = decltype(handler);
        auto transfer = std::make_shared<Transfer>();
        transfer->request = std::move(request);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*shared);
        if (slot.is_connected()) {
            std::weak_ptr<Transfer> weak = transfer;
            slot.assign([weak, core](asio::cancellation_type) {
                if (auto live = weak.lock()) {
                    live->cancelled = true;
                    core->wake();
                }
            });
        }
        transfer->complete = [shared](std::exception_ptr error, HttpResponse response) {
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared, error, response = std::move(response)]() mutable {
                asio::get_associated_cancellation_slot(*shared).clear();
                std::move (*shared)(error, std::move(response));
            });
        };
        core->add(std::move(transfer));
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, HttpResponse)>(
        std::move(initiation), asio::use_awaitable);
}

} // namespace corvane
