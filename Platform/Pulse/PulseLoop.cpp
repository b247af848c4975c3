/*
 * Runs libpulse's threaded main loop and keeps one context on it, replacing the context when it
 * has died. Callers hold `Lock` and start work; `waitUntil` then gives up the lock while it
 * sleeps, so the loop's thread can run callbacks, which signal the main loop to wake the caller.
 * `await` builds on this for single operations and `ensureConnected` for the connection itself.
 * Server events and the loss of the connection arrive on the loop's thread and go out to the
 * subscribers through `publish`.
 */
#include "Platform/Pulse/PulseLoop.h"

#include "Base/Log.h"

#include <pulse/timeval.h>

#include <exception>
#include <vector>

namespace corvane {

namespace {

const Logger logger(LogCategory::audio);

bool isGood(pa_context_state_t state)
{
    return PA_CONTEXT_IS_GOOD(state);
}

void onContextState(pa_context* context, void* userdata) noexcept
{
    auto* loop = static_cast<PulseLoop*>(userdata);
    const auto state = pa_context_get_state(context);
    // `started` is true only after a connection was completed and subscribed, so a failed attempt
    // to connect reports no `disconnected`. Clearing it before publishing keeps the loss from
    // being reported twice.
    if (!isGood(state) && context == loop->context && loop->started) {
        loop->started = false;
        loop->publish({ PulseEvent::Kind::disconnected, 0 });
    }
    // Every state change wakes the waiters, which then test their own condition again.
    pa_threaded_mainloop_signal(loop->mainloop, 0);
}

std::optional<PulseEvent::Kind> kindOf(pa_subscription_event_type_t type)
{
    // One number carries both the kind of object and what happened to it. For example 0x21 is
    // facility 0x01, a source, with type 0x20, a removal, and gives `sourceRemoved`.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    using K = PulseEvent::Kind;
    const bool added = what == PA_SUBSCRIPTION_EVENT_NEW;
    const bool removed = what == PA_SUBSCRIPTION_EVENT_REMOVE;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        return added ? K::sourceAdded : removed ? K::sourceRemoved : K::sourceChanged;
    case PA_SUBSCRIPTION_EVENT_SINK:
        return added ? K::sinkAdded : removed ? K::sinkRemoved : K::sinkChanged;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        if (added) {
            return K::sourceOutputAdded;
        }
        if (removed) {
            return K::sourceOutputRemoved;
        }
        // Changes to a record stream, such as its volume, have no event kind and are dropped.
        return std::nullopt;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        return K::serverChanged;
    default:
        return std::nullopt;
    }
}

void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* userdata) noexcept
{
    if (auto kind = kindOf(type)) {
        static_cast<PulseLoop*>(userdata)->publish({ *kind, index });
    }
}

void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) noexcept
{
    auto* flag = static_cast<std::pair<PulseLoop*, bool>*>(userdata);
    flag->second = true;
    pa_threaded_mainloop_signal(flag->first->mainloop, 0);
}

} // namespace

PulseLoop::PulseLoop(std::string serverAddress, std::string name)
    : server(std::move(serverAddress)), clientName(std::move(name))
{
    // When the main loop can't be created or started, `mainloop` stays null. `Lock` then locks
    // nothing and `ensureConnected` returns false, so the object remains usable but never
    // connects.
    mainloop = pa_threaded_mainloop_new();
    if (mainloop) {
        pa_threaded_mainloop_set_name(mainloop, "corvane-audio");
        if (pa_threaded_mainloop_start(mainloop) < 0) {
            pa_threaded_mainloop_free(mainloop);
            mainloop = nullptr;
        }
    }
}

void PulseLoop::dropContext()
{
    if (!context) {
        return;
    }
    // The callbacks go first because disconnecting changes the context's state, which would
    // otherwise run `onContextState` and publish a loss that was intended.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

PulseLoop::~PulseLoop()
{
    if (!mainloop) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    dropContext();
    pa_threaded_mainloop_unlock(mainloop);
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock must be
    // released before this.
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

// libpulse holds the lock while it runs callbacks and doesn't allow its own thread to take it
// again. Code reached from a callback therefore passes through without locking.
PulseLoop::Lock::Lock(PulseLoop& loop) : loop_(loop), held_(loop.mainloop && !loop.inLoopThread())
{
    if (held_) {
        pa_threaded_mainloop_lock(loop_.mainloop);
    }
}

PulseLoop::Lock::~Lock()
{
    if (held_) {
        pa_threaded_mainloop_unlock(loop_.mainloop);
    }
}

bool PulseLoop::inLoopThread() const
{
    return mainloop && pa_threaded_mainloop_in_thread(mainloop);
}

bool PulseLoop::contextReady() const
{
    return context && pa_context_get_state(context) == PA_CONTEXT_READY;
}

bool PulseLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    if (done()) {
        return true;
    }
    // Sleeping here would stop the very thread that has to bring the change being waited for.
    if (inLoopThread()) {
        return false;
    }
    std::pair<PulseLoop*, bool> expired { this, false };
    timeval deadline {};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    auto* api = pa_threaded_mainloop_get_api(mainloop);
    auto* timer = api->time_new(api, &deadline, onTimer, &expired);
    // Any signal on the main loop ends a single wait, including those meant for other callers,
    // hence the loop. Only `done` and the timer end it, so a condition must itself become true
    // when the context or stream dies.
    while (!done() && !expired.second) {
        pa_threaded_mainloop_wait(mainloop);
    }
    // The timer points at `expired` on this stack frame and has to be freed before the frame goes.
    api->time_free(timer);
    return done();
}

// Takes over the caller's reference to `operation` and releases it on every path. Null, which
// libpulse returns when a request could not be started, counts as failure.
bool PulseLoop::await(pa_operation* operation, std::chrono::milliseconds timeout)
{
    if (!operation) {
        return false;
    }
    // Wake the waiting caller when the operation ends, whatever its callback does.
    pa_operation_set_state_callback(operation, [](pa_operation*, void* userdata) noexcept {
        pa_threaded_mainloop_signal(static_cast<PulseLoop*>(userdata)->mainloop, 0);
    }, this);
    auto* ctx = context;
    const bool finished = waitUntil([&] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !isGood(pa_context_get_state(ctx));
    }, timeout);
    // The wait can also end because the operation was cancelled or the context failed; only a
    // completed operation counts.
    const bool ok = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // After a timeout the operation's callback may still hold a pointer to the caller's locals, so
    // it must not run any more.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return ok;
}

bool PulseLoop::ensureConnected()
{
    if (!mainloop) {
        return false;
    }
    if (contextReady()) {
        return true;
    }
    if (inLoopThread()) {
        return false;
    }
    // A libpulse context can't connect a second time after it failed, so each attempt starts with
    // a new one.
    dropContext();
    auto* proplist = pa_proplist_new();
    pa_proplist_sets(proplist, PA_PROP_APPLICATION_NAME, clientName.c_str());
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), clientName.c_str(), proplist);
    pa_proplist_free(proplist);
    if (!context) {
        return false;
    }
    pa_context_set_state_callback(context, onContextState, this);
    pa_context_set_subscribe_callback(context, onSubscription, this);
    // A null address makes libpulse do its usual lookup. The flag keeps it from starting a server
    // when none is running.
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    auto* ctx = context;
    waitUntil([ctx] {
        const auto state = pa_context_get_state(ctx);
        return state == PA_CONTEXT_READY || !isGood(state);
    }, connectTimeout);
    if (!contextReady()) {
        return false;
    }
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK
                                                          | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT
                                                          | PA_SUBSCRIPTION_MASK_SERVER);
    // This wait comes on top of the one above, so a new connection can take up to 3000 ms twice.
    if (!await(pa_context_subscribe(context, mask, nullptr, nullptr), queryTimeout)) {
        // Without the events, device lists would silently go stale: the server counts as
        // unreachable (no devices known) until a later call connects and subscribes.
        logger.error("Subscribing to the audio server's events failed: %s",
                     pa_strerror(pa_context_errno(context)));
        dropContext();
        return false;
    }
    started = true;
    return contextReady();
}

void PulseLoop::publish(const PulseEvent& event) noexcept
{
    std::vector<std::pair<std::uint64_t, std::function<void(const PulseEvent&)>>> targets;
    try {
        std::lock_guard guard(handlersLock);
        // Handlers run from a copy, without `handlersLock`, so that they can subscribe or
        // unsubscribe themselves without deadlocking.
        targets.assign(handlers.begin(), handlers.end());
    } catch (const std::exception& e) {
        logger.error("Delivering an audio server event failed: %s", e.what());
        return;
    }
    for (const auto& [token, handler] : targets) {
        try {
            handler(event);
        } catch (...) {
            // A subscriber that throws misses this event only; it is logged once.
            handlerFailed(token, std::current_exception());
        }
    }
}

void PulseLoop::handlerFailed(std::uint64_t token, std::exception_ptr error) noexcept
{
    {
        std::lock_guard guard(handlersLock);
        // `insert` reports false for a token that is already in the set, so a handler that fails
        // on every event doesn't flood the log.
        if (!failedHandlers.insert(token).second) {
            return;
        }
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        logger.error("An audio server subscriber failed: %s", e.what());
    } catch (...) {
        logger.error("An audio server subscriber failed");
    }
}

} // namespace corvane
