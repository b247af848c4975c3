#pragma once

namespace corvane {

//! Sends the synthetic paste into the focused application. Main thread.
class KeystrokeSending {
public:
    virtual ~KeystrokeSending() = default;
    //! False when the keys could not be sent.
    virtual bool sendPaste() = 0;
};

} // namespace corvane
