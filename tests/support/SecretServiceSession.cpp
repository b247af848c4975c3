/*
 * Starts a private D-Bus daemon and a gnome-keyring daemon on it, and lets tests stop, restart and
 * reconfigure the secret service. The constructor has a fixed order: bus first, then the
 * environment variable, then GLib's shared connection, then the keyring. The later queries and
 * alias changes go over that shared connection, so they depend on the variable having been set
 * before GLib first connected. The keyring's state is judged by what the bus and the service
 * answer, not by the launcher process.
 */
#include "tests/support/SecretServiceSession.h"

#include "Platform/Secret/SecretItems.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvane::test {

namespace {

//! A session bus that only routes messages: no activatable services.
std::string busConfig(const std::filesystem::path& socketDir)
{
    // With "unix:dir=" the daemon picks the socket's file name itself, so the full address is
    // known only once it has printed it. The policy lets any client own any name, which the
    // keyring needs to claim its own.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        + socketDir.string()
        + "</listen>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

} // namespace

// Built on the first call and destroyed at normal process exit. If the constructor throws, the
// next call tries again.
SecretServiceSession& SecretServiceSession::shared()
{
    static SecretServiceSession session;
    return session;
}

SecretServiceSession::SecretServiceSession()
{
    const auto socketDir = home_ / "bus";
    std::filesystem::create_directories(socketDir);
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    std::ofstream(home_ / "bus.conf") << busConfig(socketDir);

    bus_ = std::make_unique<Subprocess>(Subprocess::Options {
        { "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file=" + (home_ / "bus.conf").string() },
        {}, {}, {} });
    // The newline shows that the whole address line has arrived. An early exit of the daemon also
    // ends the wait, so running() is checked once more.
    if (!Subprocess::waitUntil([&] { return bus_->output().find('\n') != std::string::npos || !bus_->running(); },
                               std::chrono::seconds(10))
        || !bus_->running()) {
        throw std::runtime_error("dbus-daemon did not start: " + bus_->errors());
    }
    address_ = bus_->output().substr(0, bus_->output().find('\n'));

    // The flag tells a variable that was set but empty from one that was not set, so the
    // destructor can restore either state.
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadPreviousAddress_ = true;
        previousAddress_ = previous;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    // The process's session-bus connection must outlive a stopped bus without ending the
    // test program (GLib's default when the bus goes away).
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("could not connect to the private bus: " + message);
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);

    startKeyring();
}

// The keyring goes first because killKeyring() asks the bus whether the daemon has left.
SecretServiceSession::~SecretServiceSession()
{
    killKeyring();
    bus_.reset();
    if (hadPreviousAddress_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

void SecretServiceSession::startKeyring()
{
    const std::string home = home_.path().string();
    // The daemon reads the unlock password from standard input, and printf %s adds no newline that
    // would become part of it. Password and folders are the same on each start, so a restarted
    // daemon can unlock the keyring files of the earlier one.
    keyring_ = std::make_unique<Subprocess>(Subprocess::Options {
        { "sh", "-c", "printf %s corvane-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets" },
        { { "HOME", home }, { "XDG_DATA_HOME", home + "/data" }, { "XDG_CONFIG_HOME", home + "/config" },
          { "XDG_RUNTIME_DIR", home + "/runtime" }, { "DBUS_SESSION_BUS_ADDRESS", address_ } },
        { "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK", "DISPLAY", "WAYLAND_DISPLAY" },
        {} });
    // The daemon detaches from the launcher, so readiness is its name on the bus.
    if (!Subprocess::waitUntil([&] { return keyringReady(); }, std::chrono::seconds(10))) {
        throw std::runtime_error("gnome-keyring-daemon did not start: " + keyring_->errors());
    }
    // Read after the wait, when the service name has an owner whose process id the bus can report.
    keyringPid_ = keyringPid();
    SecretItems::disconnect();
}

void SecretServiceSession::stopKeyring()
{
    killKeyring();
    SecretItems::disconnect();
}

// Signals the daemon by its own process id and takes its name leaving the bus as the sign that it
// has ended. SIGTERM gets five seconds, then SIGKILL another five. The check for a positive id
// matters: kill() with 0 would signal the test's whole process group.
void SecretServiceSession::killKeyring()
{
    if (keyringPid_ > 0) {
        ::kill(keyringPid_, SIGTERM);
        if (!Subprocess::waitUntil([&] { return keyringPid() == 0; }, std::chrono::seconds(5))) {
            ::kill(keyringPid_, SIGKILL);
            Subprocess::waitUntil([&] { return keyringPid() == 0; }, std::chrono::seconds(5));
        }
        keyringPid_ = 0;
    }
    keyring_.reset();
}

// Asks the bus daemon, not the keyring, so the answer does not depend on the keyring responding. A
// name without an owner gives an error reply, which becomes 0, as do a missing connection and a
// timeout.
pid_t SecretServiceSession::keyringPid() const
{
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!connection) {
        return 0;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(connection);
    if (!reply) {
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

void SecretServiceSession::setDefaultAlias(const std::string& collection)
{
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        throw std::runtime_error("no session bus");
    }
    // The call takes over the floating argument variant, so only the reply is released here.
    // Failure throws, since a test would otherwise go on with the old alias.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "SetAlias",
                                                  g_variant_new("(so)", "default", collection.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_object_unref(connection);
    if (!reply) {
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("SetAlias failed: " + message);
    }
    g_variant_unref(reply);
    SecretItems::disconnect();
}

std::string SecretServiceSession::defaultAlias() const
{
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!connection) {
        return "/";
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "ReadAlias",
                                                  g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(connection);
    if (!reply) {
        return "/";
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
    std::string result = path ? path : "/";
    g_variant_unref(reply);
    return result;
}

// Stricter than owning the bus name: the service must answer and its "default" alias must name a
// collection. defaultAlias() gives "/" for a failed call as well as for no alias, so both count as
// not ready.
bool SecretServiceSession::keyringReady() const
{
    return defaultAlias() != "/";
}


} // namespace corvane::test
