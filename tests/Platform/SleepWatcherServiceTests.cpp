/*
 * Runs a SleepWatcher against a stand-alone login manager on a private D-Bus daemon and checks
 * when its sleep lock is taken, kept and released. A background thread answers Inhibit calls and
 * keeps the read end of each lock's pipe, while the test thread announces sleep or waking and
 * polls what was recorded. Both threads share those records under one mutex. The bus name must be
 * owned before a watcher connects, so the login manager's constructor waits for that.
 */
#include "Platform/Login/SleepWatcher.h"
#include "tests/support/Subprocess.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

//! A login manager on a private bus: it hands out sleep locks as pipes (a lock is released
//! when every copy of the write end is closed) and announces sleep and waking.
class FakeLogin {
public:
    FakeLogin()
        : daemon_({ { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1" } })
    {
        // The daemon prints its address as the first line of its output, so a newline means the
        // address is complete and can be cut out up to there.
        if (!Subprocess::waitUntil([&] { return daemon_.output().find('\n') != std::string::npos; }, 5000ms)) {
            throw std::runtime_error("the bus did not start");
        }
        address_ = daemon_.output().substr(0, daemon_.output().find('\n'));
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // Lives on this stack but is set by the other thread: serve writes it once, before its
        // loop starts, and does not touch it after the wait below has seen it.
        std::atomic<bool> owned { false };
        thread_ = std::thread([this, &owned] { serve(owned); });
        if (!Subprocess::waitUntil([&] { return owned.load(); }, 5000ms)) {
            throw std::runtime_error("the name was not owned");
        }
    }
    ~FakeLogin()
    {
        // The quit is queued to the loop's context instead of being called from here. A direct
        // quit that came just before g_main_loop_run would be lost, since starting the loop marks
        // it as running again.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        // The thread that filled this list has been joined, so the mutex is not needed.
        for (const int fd : locks_) {
            ::close(fd);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    const std::string& address() const { return address_; }
    void announce(bool sleeping)
    {
        // A null destination broadcasts the signal. The connection was set before the name was
        // reported as owned, so the test thread can use it here.
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }
    //! The arguments of every Inhibit call, joined by spaces.
    std::vector<std::string> inhibits() const
    {
        std::lock_guard guard(lock_);
        return inhibits_;
    }
    //! Whether the lock handed out by the `n`th call has been released.
    bool released(std::size_t n) const
    {
        std::lock_guard guard(lock_);
        // Nothing is written to these pipes: read gives 0 once no write end is open, and -1 at
        // once while one still is. A call that has not come yet counts as not released.
        char byte = 0;
        return n < locks_.size() && ::read(locks_[n], &byte, 1) == 0;
    }

private:
    void serve(std::atomic<bool>& owned)
    {
        // Makes GDBus deliver calls for the object registered below to this context, so they run
        // on this thread once the loop does.
        g_main_context_push_thread_default(context_);
        connection_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const char* xml = "<node><interface name='org.freedesktop.login1.Manager'>"
                                 "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                 "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                 "<arg type='h' direction='out'/></method>"
                                 "<signal name='PrepareForSleep'><arg type='b'/></signal></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable { &FakeLogin::call, nullptr, nullptr, {} };
        // The object is in place before the name is requested, so whoever finds the name also
        // finds Inhibit.
        g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.login1", 4U), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Without a reply the flag stays false and the constructor gives up after its 5 seconds.
        if (reply) {
            g_variant_unref(reply);
            owned = true;
        }
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_context_pop_thread_default(context_);
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeLogin*>(data);
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        // The &s form lends pointers into the parameters, so the texts are copied into a string
        // below. The third one is left out of the record.
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        int ends[2] = { -1, -1 };
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no pipe");
            return;
        }
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        {
            // The read end is already non-blocking here, as released() reads it while holding this
            // same mutex.
            std::lock_guard guard(self->lock_);
            self->inhibits_.push_back(std::string(what) + " " + who + " " + mode);
            self->locks_.push_back(ends[0]);
        }
        GUnixFDList* list = g_unix_fd_list_new();
        // The list duplicates the descriptor, so our own write end is closed right after. Left
        // open, it would make the lock look held for good.
        const int index = g_unix_fd_list_append(list, ends[1], nullptr);
        ::close(ends[1]);
        // The h value is an index into the descriptor list, not a descriptor: 0 here, as the list
        // has one entry.
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
        g_object_unref(list);
    }

    Subprocess daemon_;
    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    mutable std::mutex lock_;
    // Grows together with the list of read ends under the mutex, so entry n of both belongs to the
    // same call, counted from 0.
    std::vector<std::string> inhibits_;
    std::vector<int> locks_;
};

} // namespace

TEST(SleepWatcherService, HoldsADelayLockAndReleasesItWhenTheWorkBeforeSleepIsDone)
{
    FakeLogin login;
    // Declared before the watcher, so they outlive the callback that refers to them. The mutex
    // covers a callback that comes on another thread.
    std::mutex lock;
    std::function<void()> done;
    SleepWatcher watcher(login.address(), [&](std::function<void()> release) {
        std::lock_guard guard(lock);
        done = std::move(release);
    });
    EXPECT_TRUE(watcher.holdsLock());
    EXPECT_EQ(login.inhibits(), (std::vector<std::string> { "sleep Corvane delay" }));
    EXPECT_FALSE(login.released(0));

    // WHEN the machine is about to sleep, the lock stays until the work is done.
    login.announce(true);
    ASSERT_TRUE(Subprocess::waitUntil([&] {
        std::lock_guard guard(lock);
        return bool(done);
    }, 5000ms));
    EXPECT_FALSE(login.released(0));
    done();
    done(); // a second call changes nothing
    EXPECT_TRUE(Subprocess::waitUntil([&] { return login.released(0); }, 2000ms));

    // After waking, a new lock is taken.
    login.announce(false);
    // Two recorded calls show that a second lock was requested, not that the first one was still
    // held.
    EXPECT_TRUE(Subprocess::waitUntil([&] { return login.inhibits().size() == 2 && watcher.holdsLock(); }, 5000ms));
}

// Nothing listens at this path, so the constructor itself has to fail instead of leaving a watcher
// that holds no lock.
TEST(SleepWatcherService, AnUnreachableBusThrows)
{
    EXPECT_THROW(SleepWatcher("unix:path=/nonexistent/bus", [](std::function<void()>) {}), std::runtime_error);
}
