/*
 * Holds a logind delay lock, which is an open file descriptor, and gives it up when sleep is
 * announced. The constructor starts a thread that connects to the bus, subscribes to the sleep
 * signal, takes the first lock and runs a GLib main loop; it waits until that thread reports
 * whether the connection was made. A sleep signal moves the descriptor out of `lockFD` into the
 * `done` closure, and the waking signal fetches a new one. The destructor stops the loop, joins
 * the thread and closes a lock still held.
 */
#include "Platform/Login/SleepWatcher.h"

#include "Base/Log.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

const Logger logger(LogCategory::app);

constexpr const char* loginName = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

} // namespace

struct SleepWatcher::State {
    SleepHandler onSleep;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::atomic<int> lockFD { -1 };
    std::thread thread;

    //! Takes the delay lock; on the watcher's thread.
    void takeLock()
    {
        // Taking a second lock would overwrite the first descriptor and leave it open.
        if (lockFD >= 0) {
            return;
        }
        GError* error = nullptr;
        GUnixFDList* fds = nullptr;
        // The reply holds only an index into the descriptor list that arrives beside it. The call
        // blocks the watcher's thread for at most 5000 ms.
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            connection, loginName, loginPath, managerInterface, "Inhibit",
            g_variant_new("(ssss)", "sleep", "Corvane", "Saving the meeting being recorded", "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
        if (!reply) {
            logger.error("Couldn't take the sleep lock: %s", error ? error->message : "no reply");
            g_clear_error(&error);
            return;
        }
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        // The list hands out a duplicate, so the descriptor outlives the list released below. On
        // failure the result is -1, the same value that means no lock is held.
        const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
        if (fds) {
            g_object_unref(fds);
        }
        g_clear_error(&error);
        lockFD = fd;
    }

    void releaseLock()
    {
        // Swapping in -1 gives the descriptor to one taker, so it can't be closed both here and by
        // `done`.
        const int fd = lockFD.exchange(-1);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          gpointer data)
    {
        auto* state = static_cast<State*>(data);
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping) {
            state->takeLock();
            return;
        }
        // `done` needs nothing of the watcher: it only closes the descriptor it was given.
        const int fd = state->lockFD.exchange(-1);
        // All copies of the closure share this flag, so a repeated `done` can't close a descriptor
        // number that has been reused since. Without a lock `fd` is -1: the owner still hears of
        // the sleep, and `done` closes nothing.
        auto released = std::make_shared<std::atomic<bool>>(false);
        state->onSleep([fd, released] {
            if (!released->exchange(true) && fd >= 0) {
                ::close(fd);
            }
        });
    }
};

SleepWatcher::SleepWatcher(const std::string& busAddress, SleepHandler onSleep) : state_(std::make_shared<State>())
{
    state_->onSleep = std::move(onSleep);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);

    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    std::string failure;
    auto* state = state_.get();
    state_->thread = std::thread([state, busAddress, &lock, &ready, &started, &failure] {
        // GDBus delivers signals to the context that is the thread's default at the time of
        // subscribing, so this has to come first.
        g_main_context_push_thread_default(state->context);
        GError* error = nullptr;
        gchar* address = busAddress.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                                            : g_strdup(busAddress.c_str());
        if (address) {
            state->connection = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                     | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (state->connection) {
            state->subscription = g_dbus_connection_signal_subscribe(
                state->connection, loginName, managerInterface, "PrepareForSleep", loginPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &State::signalled, state, nullptr);
            // Because the subscription already exists, a sleep announced during this request is
            // queued until the loop runs.
            state->takeLock();
        }
        {
            std::lock_guard guard(lock);
            if (!state->connection) {
                failure = error ? error->message : "no bus";
            }
            started = true;
        }
        g_clear_error(&error);
        ready.notify_one();
        if (state->connection) {
            g_main_loop_run(state->loop);
            g_dbus_connection_signal_unsubscribe(state->connection, state->subscription);
            g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
            g_object_unref(state->connection);
            state->connection = nullptr;
        }
        g_main_context_pop_thread_default(state->context);
    });
    std::unique_lock guard(lock);
    ready.wait(guard, [&] { return started; });
    // A constructor that throws gets no destructor call, so the thread is joined and the loop and
    // context are released here.
    if (!failure.empty()) {
        guard.unlock();
        state_->thread.join();
        g_main_loop_unref(state_->loop);
        g_main_context_unref(state_->context);
        throw std::runtime_error("The system bus can't be reached: " + failure);
    }
}

SleepWatcher::~SleepWatcher()
{
    // Quit from inside the loop: a quit before the loop runs would be lost.
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    state_->thread.join();
    // After the join no signal can take the lock again. A descriptor already handed to `done`
    // stays with that closure.
    state_->releaseLock();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

bool SleepWatcher::holdsLock() const
{
    return state_->lockFD >= 0;
}

} // namespace corvane
