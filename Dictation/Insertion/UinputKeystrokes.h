#pragma once

#include "Dictation/Insertion/KeystrokeSending.h"
#include "Platform/Evdev/UinputKeyboard.h"

#include <memory>

namespace corvane {

//! The paste through a virtual keyboard, for Wayland sessions: Ctrl+V on the "v" key (the
//! compositor applies the layout; which application has the focus is not known here).
class UinputKeystrokes final : public KeystrokeSending {
public:
    explicit UinputKeystrokes(std::unique_ptr<UinputKeyboard> keyboard);
    bool sendPaste() override;

private:
    std::unique_ptr<UinputKeyboard> keyboard_;
};

} // namespace corvane
