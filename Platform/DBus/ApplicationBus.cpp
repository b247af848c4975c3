/*
 * Claims a well-known name on the session bus, or asks the copy that already owns it to show
 * itself. The constructor does all of this with blocking calls: connect, register the object,
 * request the name, and call "Reopen" if the name is taken. Incoming requests reach State::call,
 * which finds the callbacks through the State pointer given at registration. The destructor
 * withdraws the object and the name before the State is freed.
 */
#include "Platform/DBus/ApplicationBus.h"

#include <gio/gio.h>

namespace corvane {

namespace {

// GDBus checks incoming calls against this description, which is why State::call can unpack its
// parameters without testing their type. The interface name must match `interfaceName`, which a
// later copy uses for its call.
const char* introspection = "<node>"
                            "  <interface name='org.corvane.Corvane.Application'>"
                            "    <method name='Reopen'/>"
                            "    <method name='ActivateAction'>"
                            "      <arg type='s' name='action' direction='in'/>"
                            "    </method>"
                            "  </interface>"
                            "</node>";

// Answers of the bus's RequestName.
constexpr guint32 primaryOwner = 1;
// A reply code; that `doNotQueue` has the same value means nothing, as that one is a request flag.
constexpr guint32 alreadyOwner = 4;
// Flag of RequestName: fail instead of queueing behind the owner.
constexpr guint32 doNotQueue = 4;

//! True when a session bus is there to join: an address is given, or the user's bus socket
//! exists. The bus is never started on demand, so no stray bus outlives this process.
bool sessionBusExists()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // A variable that is set but empty counts as unset, here and for the runtime directory below.
    if (address && *address) {
        return true;
    }
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
        return false;
    }
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    // This shows that the socket file exists, not that a bus answers on it; a failed connection is
    // handled in the constructor.
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

} // namespace

// GDBus holds a raw pointer to this object while it is registered, so its address must not change.
// Living behind a unique_ptr ensures that.
struct ApplicationBus::State {
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    std::string name;
    bool ownsName = false;
    std::function<void()> onReopen;
    std::function<bool(const std::string&)> onAction;

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<State*>(data);
        if (g_strcmp0(method, "ActivateAction") == 0) {
            const gchar* action = nullptr;
            // "&s" borrows the string from `parameters`, so it isn't freed here and must not be
            // kept after the call.
            g_variant_get(parameters, "(&s)", &action);
            // The reply waits for the handler, because it has to tell the sender whether the
            // action was known. Without a handler, every action is answered as unknown.
            if (!self->onAction || !self->onAction(action)) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                           "Unknown action");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (g_strcmp0(method, "Reopen") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "Unknown method");
            return;
        }
        // Answered before the callback runs, so the launching copy, blocked in its call for up to
        // 5 s, doesn't wait for the window work.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (self->onReopen) {
            self->onReopen();
        }
    }
};

ApplicationBus::ApplicationBus(std::function<void()> onReopen, const std::string& name,
                               std::function<bool(const std::string&)> onAction)
    : state_(std::make_unique<State>())
{
    state_->name = name;
    state_->onReopen = std::move(onReopen);
    state_->onAction = std::move(onAction);
    // From here on, each early return leaves `claim_` at `unavailable`, and the application runs
    // on without the bus.
    if (!sessionBusExists()) {
        return;
    }
    GError* error = nullptr;
    state_->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state_->connection) {
        g_clear_error(&error);
        return;
    }
    // The object is registered before the name is taken, so no request finds it missing.
    state_->node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // The empty property slots fit the introspection, which declares no properties.
    static const GDBusInterfaceVTable vtable { &State::call, nullptr, nullptr, {} };
    state_->registration = g_dbus_connection_register_object(state_->connection, objectPath,
                                                             state_->node->interfaces[0], &vtable, state_.get(),
                                                             nullptr, &error);
    if (state_->registration == 0) {
        g_clear_error(&error);
        return;
    }
    // With `doNotQueue` a taken name is reported at once, and this process doesn't inherit it
    // later when the owner quits.
    GVariant* reply = g_dbus_connection_call_sync(
        state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), doNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    if (!reply) {
        g_clear_error(&error);
        return;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == primaryOwner || answer == alreadyOwner) {
        state_->ownsName = true;
        claim_ = Claim::primary;
        return;
    }
    // Another copy owns the name: ask it to show itself.
    GVariant* reopened = g_dbus_connection_call_sync(state_->connection, name.c_str(), objectPath, interfaceName,
                                                     "Reopen", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                     nullptr, &error);
    // If the owner doesn't answer in time, the claim stays `unavailable` rather than `forwarded`,
    // so this launch runs on instead of ending with no window shown.
    if (!reopened) {
        g_clear_error(&error);
        return;
    }
    g_variant_unref(reopened);
    claim_ = Claim::forwarded;
}

ApplicationBus::~ApplicationBus()
{
    // The node, the registration and the name all come after the connection, so without one there
    // is nothing to undo.
    if (!state_->connection) {
        return;
    }
    if (state_->registration != 0) {
        g_dbus_connection_unregister_object(state_->connection, state_->registration);
    }
    // The connection is shared within the process, so dropping this reference may not close it;
    // the name is therefore given back explicitly. The wait is limited to 2 s and a failure is
    // ignored.
    if (state_->ownsName) {
        GVariant* reply = g_dbus_connection_call_sync(state_->connection, "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", state_->name.c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
        }
    }
    if (state_->node) {
        g_dbus_node_info_unref(state_->node);
    }
    g_object_unref(state_->connection);
}

} // namespace corvane
