#include "Platform/DBus/SleepWatcher.h"

#include "tests/support/SecretServiceSession.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

//! A stand-in for logind on a private bus used as the system bus: it hands out delay
//! inhibitors (the write end of a pipe, whose read end shows when it is released) and
//! announces sleep and wake. It answers from a thread and main context of its own, as the
//! real service answers from its own process.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address) : address_(address)
    {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            context_ = g_main_context_new();
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            serve();
            ready.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ready.get_future().wait();
    }

    void serve()
    {
        const auto& address = address_;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        node_ = g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.login1.Manager'>"
                                             "<method name='Inhibit'><arg type='s' direction='in'/>"
                                             "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                             "<arg type='s' direction='in'/><arg type='h' direction='out'/>"
                                             "</method><signal name='PrepareForSleep'><arg type='b'/></signal>"
                                             "</interface></node>",
                                             nullptr);
        static const GDBusInterfaceVTable vtable { &FakeLogind::call, nullptr, nullptr, {} };
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/login1",
                                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (reply) {
            g_variant_unref(reply);
        }
    }
    ~FakeLogind()
    {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(node_);
        g_object_unref(connection_);
        for (int fd : readEnds) {
            ::close(fd);
        }
    }

    void announce(bool sleeping)
    {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                                      g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    //! True when the holder of inhibitor `i` has closed it.
    bool released(std::size_t i) const
    {
        std::lock_guard guard(lock_);
        pollfd p { readEnds.at(i), POLLIN, 0 };
        char byte = 0;
        return ::poll(&p, 1, 0) == 1 && ::read(readEnds.at(i), &byte, 1) == 0;
    }
    std::size_t inhibitors() const
    {
        std::lock_guard guard(lock_);
        return readEnds.size();
    }
    std::vector<std::string> modesAsked() const
    {
        std::lock_guard guard(lock_);
        return modes;
    }

private:
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeLogind*>(data);
        const gchar* what = nullptr;
        const gchar* who = nullptr;
        const gchar* why = nullptr;
        const gchar* mode = nullptr;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
            return;
        }
        {
            std::lock_guard guard(self->lock_);
            self->modes.push_back(std::string(what) + "/" + mode);
            self->readEnds.push_back(ends[0]);
        }
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    std::string address_;
    mutable std::mutex lock_;
    std::vector<int> readEnds; //!< guarded by `lock_`
    std::vector<std::string> modes; //!< guarded by `lock_`
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
};

bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        ::usleep(1000);
    }
    return done();
}

TEST(SleepWatcher, HoldsADelayInhibitorUntilTheWorkBeforeSleepIsDone)
{
    const auto& bus = test::SecretServiceSession::shared();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLogind logind(bus.address());

    int sleeps = 0;
    SleepWatcher::Done finish;
    SleepWatcher watcher([&](SleepWatcher::Done done) {
        ++sleeps;
        finish = std::move(done);
    });
    ASSERT_TRUE(iterateUntil([&] { return logind.inhibitors() == 1; }));
    EXPECT_EQ(logind.modesAsked(), std::vector<std::string> { "sleep/delay" });
    EXPECT_TRUE(watcher.holdsInhibitor());

    logind.announce(true);
    ASSERT_TRUE(iterateUntil([&] { return sleeps == 1; }));
    EXPECT_FALSE(logind.released(0)) << "the inhibitor is held while the work runs";
    finish();
    EXPECT_TRUE(logind.released(0));
    EXPECT_FALSE(watcher.holdsInhibitor());

    // After the wake it is taken again for the next sleep.
    logind.announce(false);
    ASSERT_TRUE(iterateUntil([&] { return logind.inhibitors() == 2 && watcher.holdsInhibitor(); }));
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

} // namespace
} // namespace corvane
