/*
 * Turns libpulse's callback-style introspection into blocking calls that return plain values. Each
 * query takes the loop's lock, connects if needed, starts an operation and waits while callbacks
 * on the loop's thread copy the answer into a `Collected` on the caller's stack. Event handlers
 * are kept in the shared `PulseLoop`, not in the connection to the server, which is why they
 * survive a reconnection.
 */
#include "Platform/Pulse/PulseConnection.h"

#include "Platform/Pulse/PulseLoop.h"

#include "Base/Log.h"

#include <cstdlib>
#include <exception>

namespace corvane {

namespace {

// libpulse uses null for strings the server didn't give; they become empty here, since building a
// `std::string` from null is undefined.
std::string text(const char* value)
{
    return value ? std::string(value) : std::string();
}

std::string property(pa_proplist* list, const char* key)
{
    return list ? text(pa_proplist_gets(list, key)) : std::string();
}

PulseSampleSpec specOf(const pa_sample_spec& spec)
{
    return { spec.rate, spec.channels };
}

template <class T>
struct Collected {
    PulseLoop* loop;
    std::vector<T> items;
    bool failed = false; //!< an item could not be kept: the answer is incomplete
};

//! Runs `collect` inside a libpulse callback, where no exception may escape.
template <class T, class Collect>
void collectSafely(Collected<T>* out, Collect collect) noexcept
{
    // An exception passing through libpulse's C frames would end the process, so it becomes a flag
    // that makes `query` discard the whole answer.
    try {
        collect();
    } catch (const std::exception& e) {
        out->failed = true;
        logMessage(LogCategory::audio, LogLevel::error, "Reading the audio server's answer failed: %s", e.what());
    } catch (...) {
        out->failed = true;
        logMessage(LogCategory::audio, LogLevel::error, "Reading the audio server's answer failed");
    }
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) noexcept
{
    auto* out = static_cast<Collected<PulseSource>*>(userdata);
    collectSafely(out, [&] {
        // A list callback runs once per item with `eol` 0, then once more without an item to mark
        // the end or an error.
        if (eol == 0 && info) {
            out->items.push_back({ info->index, text(info->name), text(info->description),
                                   info->monitor_of_sink != PA_INVALID_INDEX,
                                   property(info->proplist, PA_PROP_DEVICE_BUS), specOf(info->sample_spec) });
        }
    });
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) noexcept
{
    auto* out = static_cast<Collected<PulseSink>*>(userdata);
    collectSafely(out, [&] {
        if (eol == 0 && info) {
            out->items.push_back({ info->index, text(info->name), text(info->description),
                                   text(info->monitor_source_name), specOf(info->sample_spec) });
        }
    });
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* userdata) noexcept
{
    auto* out = static_cast<Collected<PulseSourceOutput>*>(userdata);
    collectSafely(out, [&] {
        if (eol != 0 || !info) {
            return;
        }
        PulseSourceOutput output { info->index, info->source, info->corked != 0, std::nullopt,
                                   property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY) };
        const auto pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid.empty()) {
            char* end = nullptr;
            const long value = std::strtol(pid.c_str(), &end, 10);
            // The whole property must be a positive number: "1234" gives 1234, while "12a", "0"
            // and "-5" leave the pid unset.
            if (end && *end == '\0' && value > 0) {
                output.pid = static_cast<std::int32_t>(value);
            }
        }
        out->items.push_back(std::move(output));
    });
}

void onServer(pa_context*, const pa_server_info* info, void* userdata) noexcept
{
    auto* out = static_cast<Collected<PulseServerInfo>*>(userdata);
    collectSafely(out, [&] {
        if (info) {
            out->items.push_back({ text(info->default_source_name), text(info->default_sink_name) });
        }
    });
}

template <class T, class Start>
std::vector<T> query(PulseLoop& loop, Start start)
{
    PulseLoop::Lock lock(loop);
    // The answer is delivered by the loop's own thread, so waiting for it on that thread would
    // never end.
    if (loop.inLoopThread() || !loop.ensureConnected()) {
        return {};
    }
    Collected<T> out { &loop, {} };
    // `out` lives on this stack frame. `await` cancels an operation that is still running, so no
    // late callback writes to it after the return. A partly collected list counts as no answer.
    if (!loop.await(start(loop.context, &out), PulseLoop::queryTimeout) || out.failed) {
        return {};
    }
    return std::move(out.items);
}

} // namespace

PulseConnection::PulseConnection(std::string server, std::string clientName)
    : loop_(std::make_shared<PulseLoop>(std::move(server), std::move(clientName)))
{
}

// Open record streams share the loop, so its thread runs on until the last of them is gone too.
PulseConnection::~PulseConnection() = default;

bool PulseConnection::connect()
{
    PulseLoop::Lock lock(*loop_);
    return loop_->ensureConnected();
}

bool PulseConnection::isConnected() const
{
    PulseLoop::Lock lock(*loop_);
    return loop_->contextReady();
}

std::optional<PulseServerInfo> PulseConnection::serverInfo()
{
    auto items = query<PulseServerInfo>(*loop_, [](pa_context* c, void* out) {
        return pa_context_get_server_info(c, onServer, out);
    });
    // The server callback adds at most one item, and none when the request failed.
    if (items.empty()) {
        return std::nullopt;
    }
    return items.front();
}

std::vector<PulseSource> PulseConnection::sources()
{
    return query<PulseSource>(*loop_, [](pa_context* c, void* out) {
        return pa_context_get_source_info_list(c, onSource, out);
    });
}

std::vector<PulseSink> PulseConnection::sinks()
{
    return query<PulseSink>(*loop_, [](pa_context* c, void* out) {
        return pa_context_get_sink_info_list(c, onSink, out);
    });
}

std::vector<PulseSourceOutput> PulseConnection::sourceOutputs()
{
    return query<PulseSourceOutput>(*loop_, [](pa_context* c, void* out) {
        return pa_context_get_source_output_info_list(c, onSourceOutput, out);
    });
}

std::uint64_t PulseConnection::subscribe(std::function<void(const PulseEvent&)> handler)
{
    std::uint64_t token = 0;
    {
        // The handler is stored before connecting so that it misses no event of the new
        // connection. This guard must end before `connect` takes the loop's lock: `unsubscribe`
        // takes the two locks in the opposite order, and holding both here could deadlock.
        std::lock_guard guard(loop_->handlersLock);
        token = loop_->nextHandler++;
        loop_->handlers.emplace(token, std::move(handler));
    }
    // A failed connection is not reported: the handler stays registered and hears events once a
    // later call connects.
    connect();
    return token;
}

void PulseConnection::unsubscribe(std::uint64_t token)
{
    // Taking the loop's lock waits for an event being delivered right now.
    PulseLoop::Lock lock(*loop_);
    std::lock_guard guard(loop_->handlersLock);
    loop_->handlers.erase(token);
}

} // namespace corvane
