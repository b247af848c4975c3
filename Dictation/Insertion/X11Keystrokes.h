#pragma once

#include "Dictation/Insertion/KeystrokeSending.h"
#include "Platform/X11/X11Connection.h"

#include <memory>

namespace corvane {

//! The paste through XTest: Ctrl+V, or Ctrl+Shift+V into a terminal, on the key that types
//! "v" in the active layout. Main thread.
class X11Keystrokes final : public KeystrokeSending {
public:
    explicit X11Keystrokes(std::shared_ptr<X11Connection> connection);

    //! Whether this session takes synthetic keys (typing into other applications permitted).
    bool isAvailable();
    bool sendPaste() override;

private:
    std::shared_ptr<X11Connection> connection_;
};

} // namespace corvane
