/*
 * Delays system sleep through a logind inhibitor until the owner reports that its work has wound
 * down. The constructor subscribes to the sleep signal and takes the first inhibitor. Before a
 * sleep, State::signal hands `onSleep` an action that closes the inhibitor's descriptor; after the
 * wake it takes a new one. The descriptor is shared between the signal's thread and whichever
 * thread calls that action, hence the mutex.
 */
#include "Platform/DBus/SleepWatcher.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <mutex>
#include <unistd.h>

namespace corvane {

// Must be owned by a shared_ptr, since signal() derives a weak pointer from it for the `done`
// action.
struct SleepWatcher::State : std::enable_shared_from_this<State> {
    GDBusConnection* connection = nullptr;
    guint subscription = 0;
    std::function<void(Done)> onSleep;
    mutable std::mutex lock;
    int inhibitor = -1; //!< guarded by `lock`

    void takeInhibitor()
    {
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        // "delay" postpones the sleep instead of forbidding it. The inhibitor lasts as long as the
        // returned descriptor stays open.
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Inhibit", g_variant_new("(ssss)", "sleep", "Corvane", "Stopping the meeting recording", "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return;
        }
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        // The "h" in the reply is an index into the list, not a descriptor. The getter duplicates
        // the entry, so ours survives the release of the list.
        const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
        if (fds) {
            g_object_unref(fds);
        }
        if (fd < 0) {
            return;
        }
        // Locked after the bus call, so a `done` on another thread doesn't wait for logind.
        std::lock_guard guard(lock);
        // One may still be held if `done` was never called for the last sleep; without this close
        // it would leak and keep delaying sleep.
        if (inhibitor >= 0) {
            ::close(inhibitor);
        }
        inhibitor = fd;
    }

    void releaseInhibitor()
    {
        std::lock_guard guard(lock);
        if (inhibitor >= 0) {
            ::close(inhibitor);
            // Makes a repeated `done` harmless: a second close could hit an unrelated descriptor
            // that got the same number.
            inhibitor = -1;
        }
    }

    static void signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data)
    {
        auto* self = static_cast<State*>(data);
        gboolean sleeping = FALSE;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
            return;
        }
        g_variant_get(parameters, "(b)", &sleeping);
        if (!sleeping) {
            self->takeInhibitor();
            return;
        }
        // A `done` kept beyond the watcher's life finds no State and does nothing; the destructor
        // has released the inhibitor by then.
        std::weak_ptr<State> weak = self->shared_from_this();
        self->onSleep([weak] {
            if (auto state = weak.lock()) {
                state->releaseInhibitor();
            }
        });
    }
};

SleepWatcher::SleepWatcher(std::function<void(Done)> onSleep) : state_(std::make_shared<State>())
{
    state_->onSleep = std::move(onSleep);
    GError* error = nullptr;
    state_->connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!state_->connection) {
        g_clear_error(&error);
        return;
    }
    // The subscription gets a raw pointer that doesn't keep the State alive, so the destructor has
    // to unsubscribe.
    state_->subscription = g_dbus_connection_signal_subscribe(
        state_->connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::signal, state_.get(), nullptr);
    state_->takeInhibitor();
}

SleepWatcher::~SleepWatcher()
{
    if (state_->connection) {
        if (state_->subscription != 0) {
            g_dbus_connection_signal_unsubscribe(state_->connection, state_->subscription);
        }
        g_object_unref(state_->connection);
    }
    state_->releaseInhibitor();
}

bool SleepWatcher::holdsInhibitor() const
{
    std::lock_guard guard(state_->lock);
    return state_->inhibitor >= 0;
}

} // namespace corvane
