#pragma once

namespace corvane {

//! Whether a password field has taken exclusive hold of the keyboard.
class SecureInputChecking {
public:
    virtual ~SecureInputChecking() = default;
    virtual bool isSecureInputEnabled() const = 0;
};

//! Linux desktops have no system-wide secure input: always off.
class NoSecureInput final : public SecureInputChecking {
public:
    bool isSecureInputEnabled() const override { return false; }
};

} // namespace corvane
