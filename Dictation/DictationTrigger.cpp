/*
 * Turns a choice of dictate key into an evdev code to listen for, a name to show and a JSON form.
 * `kind` decides each answer, and `customKeyCode` counts only for `custom`. The function-key table
 * serves both `displayName` and `isSupported`, so a custom key shows its own name exactly when it
 * is supported. `fromJSON` reads what `toJSON` writes but does not consult that table, so a
 * decoded trigger may still be unsupported.
 */
#include "Dictation/DictationTrigger.h"

namespace corvane {

namespace {
constexpr std::uint16_t keyFn = 464;       // KEY_FN
constexpr std::uint16_t keyRightCtrl = 97; // KEY_RIGHTCTRL
} // namespace

std::uint16_t DictationTrigger::keyCode() const
{
    switch (kind) {
    case Kind::fn: return keyFn;
    case Kind::rightCommand: return keyRightCtrl;
    case Kind::custom: return customKeyCode;
    }
    return keyRightCtrl;
}

const std::map<std::uint16_t, std::string>& DictationTrigger::functionKeyNames()
{
    // evdev: F1..F10 are 59..68, F11 and F12 are 87 and 88, F13..F20 are 183..190.
    static const std::map<std::uint16_t, std::string> names = [] {
        std::map<std::uint16_t, std::string> table;
        for (int i = 0; i < 10; ++i) {
            // The last pass, i = 9, maps 68 to F10.
            table[static_cast<std::uint16_t>(59 + i)] = "F" + std::to_string(i + 1);
        }
        table[87] = "F11";
        table[88] = "F12";
        for (int i = 0; i < 8; ++i) {
            // Here i = 0 maps 183 to F13 and i = 7 maps 190 to F20.
            table[static_cast<std::uint16_t>(183 + i)] = "F" + std::to_string(i + 13);
        }
        return table;
    }();
    return names;
}

std::string DictationTrigger::displayName() const
{
    switch (kind) {
    case Kind::fn: return "fn";
    case Kind::rightCommand: return "Right Ctrl";
    case Kind::custom: {
        const auto& names = functionKeyNames();
        auto it = names.find(customKeyCode);
        return it == names.end() ? "your key" : it->second;
    }
    }
    return "your key";
}

bool DictationTrigger::isSupported() const
{
    return kind != Kind::custom || functionKeyNames().count(customKeyCode) > 0;
}

nlohmann::json DictationTrigger::toJSON() const
{
    switch (kind) {
    case Kind::fn: return { { "fn", nlohmann::json::object() } };
    case Kind::rightCommand: return { { "rightCommand", nlohmann::json::object() } };
    // F5, for example, becomes {"custom":{"keyCode":63}}.
    case Kind::custom: return { { "custom", { { "keyCode", customKeyCode } } } };
    }
    return nlohmann::json::object();
}

std::optional<DictationTrigger> DictationTrigger::fromJSON(const nlohmann::json& json)
{
    // The size check also keeps `begin()` below from being dereferenced on an empty object.
    if (!json.is_object() || json.size() != 1) {
        return std::nullopt;
    }
    const auto member = json.begin();
    const std::string& name = member.key();
    const nlohmann::json& value = member.value();
    if (!value.is_object()) {
        return std::nullopt;
    }
    if (name == "fn") {
        return fn();
    }
    if (name == "rightCommand") {
        return rightCommand();
    }
    if (name == "custom") {
        auto code = value.find("keyCode");
        if (code == value.end() || !code->is_number_integer()) {
            return std::nullopt;
        }
        const auto number = code->get<std::int64_t>();
        // The range is tested on 64 bits before narrowing; otherwise 65595 would wrap to 59 and
        // pass for F1. An unsigned value beyond the int64 range turns negative here and is refused
        // too.
        if (number < 0 || number > 0xFFFF) {
            return std::nullopt;
        }
        return custom(static_cast<std::uint16_t>(number));
    }
    return std::nullopt;
}

} // namespace corvane
