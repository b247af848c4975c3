#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane {

//! The dictate key. `fn` is heard only where the keyboard really sends KEY_FN;
//! `rightCommand` is the Right Ctrl key; `custom` carries an evdev key code (F1 to F20).
struct DictationTrigger {
    enum class Kind { fn, rightCommand, custom };

    Kind kind = Kind::rightCommand;
    //! The evdev key code of a `custom` trigger; unused otherwise.
    std::uint16_t customKeyCode = 0;

    static DictationTrigger fn() { return { Kind::fn, 0 }; }
    static DictationTrigger rightCommand() { return { Kind::rightCommand, 0 }; }
    static DictationTrigger custom(std::uint16_t keyCode) { return { Kind::custom, keyCode }; }

    //! The trigger of a machine without a stored choice.
    static DictationTrigger linuxDefault() { return rightCommand(); }

    //! The evdev key code the trigger listens for: KEY_FN 464, KEY_RIGHTCTRL 97, or its own.
    std::uint16_t keyCode() const;

    //! evdev key code to name for F1 to F20, built once.
    static const std::map<std::uint16_t, std::string>& functionKeyNames();

    //! "fn", "Right Ctrl", the F-key's name, or "your key".
    std::string displayName() const;

    //! True for `fn` and `rightCommand`, and for a `custom` code among the function keys.
    bool isSupported() const;

    //! The coded form: an object with exactly one member named after the case.
    nlohmann::json toJSON() const;
    //! Reads the coded form; nothing when it is not exactly that.
    static std::optional<DictationTrigger> fromJSON(const nlohmann::json& json);

    friend bool operator==(const DictationTrigger& a, const DictationTrigger& b)
    {
        return a.kind == b.kind && (a.kind != Kind::custom || a.customKeyCode == b.customKeyCode);
    }
};

} // namespace corvane
