#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>

namespace corvane::test {

//! A private D-Bus session bus with gnome-keyring's secret service, its login keyring
//! unlocked, in a home folder of its own, so no real keyring is ever touched. The bus has
//! no service activation: nothing else can be started on it. While it runs,
//! DBUS_SESSION_BUS_ADDRESS points at it.
//!
//! GLib keeps one session-bus connection per process and never reconnects it, so there is
//! one session per test process: `shared()` starts it on first use, and it is stopped (both
//! daemons, by process id) when the process exits. Tests clear the items they use.
class SecretServiceSession {
public:
    static SecretServiceSession& shared();
    ~SecretServiceSession();

    const std::string& address() const { return address_; }

    //! Stops the secret service (the bus stays up), so that keyring calls fail.
    void stopKeyring();
    //! Starts the secret service again on the same keyring files.
    void startKeyring();
    //! Points the "default" collection alias at `collection` ("/" removes it), so that
    //! storing into the default collection fails while existing items stay readable.
    void setDefaultAlias(const std::string& collection);
    //! The path the "default" alias names now ("/" when none).
    std::string defaultAlias() const;

private:
    SecretServiceSession();
    bool keyringReady() const;
    //! The process id of the secret service's owner on the bus; 0 when it has none.
    pid_t keyringPid() const;
    void killKeyring();

    TempDir home_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> keyring_; //!< the launcher; the daemon detaches from it
    pid_t keyringPid_ = 0;                //!< the daemon itself
    std::string address_;
    std::string previousAddress_;
    bool hadPreviousAddress_ = false;
};

} // namespace corvane::test
