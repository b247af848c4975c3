#pragma once

#include <optional>
#include <string>

namespace corvane {

//! The secrets of one service in the desktop's secret service (the login keyring), one item
//! per account, found by the attributes "service" and "account". Every call is a
//! synchronous D-Bus exchange on the calling thread.
class SecretItems {
public:
    explicit SecretItems(std::string service);

    const std::string& service() const { return service_; }

    //! The bytes stored for `account`; nothing when there is no item or it cannot be read.
    std::optional<std::string> lookup(const std::string& account) const;
    //! The secret of `account` as UTF-8 text; nothing when there is none, it cannot be
    //! read, or its bytes are not valid UTF-8.
    std::optional<std::string> lookupText(const std::string& account) const;
    //! Stores `secret` for `account` in one step: an item with the same attributes is
    //! replaced by the service itself, so a failure leaves the old secret in place.
    //! Throws `SecretServiceError`.
    void store(const std::string& account, const std::string& secret) const;
    //! Removes the item of `account`; a missing item is no failure. Throws `SecretServiceError`.
    void clear(const std::string& account) const;

    //! Forgets the cached connection to the secret service, so that the next call connects
    //! anew (after the service was restarted).
    static void disconnect();

private:
    std::string service_;
};

} // namespace corvane
