/*
 * Checks how a raw key transition becomes a dictation event, and how a trigger is read from JSON,
 * named and marked as supported. In the first test a row hands translate the transition, the keys
 * held at that moment and the configured trigger, all as arguments. An empty expected kind means
 * that the transition produces no event.
 */
#include "Dictation/Hotkey/KeyEventTranslator.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace corvane {
namespace {

using K = KeyEvent::Kind;

// No row lists the transition's own key in held, neither for a press nor for a release; the set
// names the other keys that are down.
struct TranslationCase {
    const char* name;
    DictationTrigger trigger;
    bool down;
    std::uint16_t code;
    bool repeat;
    std::set<std::uint16_t> held;
    std::optional<K> expected;
};

TEST(KeyEventTranslator, TranslatesEachTransition)
{
    const auto f5 = DictationTrigger::custom(KEY_F5);
    const auto rightCtrl = DictationTrigger::rightCommand();
    const auto fn = DictationTrigger::fn();
    // The trigger decides what a Ctrl chord means. Tab with Right Ctrl held counts as another key
    // when Right Ctrl is the trigger, yet Ctrl-Tab gives nothing when fn is the trigger or when
    // Left Ctrl is the one held.
    const std::vector<TranslationCase> cases {
        { "F5 press", f5, true, KEY_F5, false, {}, K::triggerDown },
        { "F5 repeat", f5, true, KEY_F5, true, {}, std::nullopt },
        { "F5 release", f5, false, KEY_F5, false, {}, K::triggerUp },
        { "Right Ctrl press", rightCtrl, true, KEY_RIGHTCTRL, false, {}, K::triggerDown },
        { "Right Ctrl release", rightCtrl, false, KEY_RIGHTCTRL, false, {}, K::triggerUp },
        { "Right Ctrl repeat", rightCtrl, true, KEY_RIGHTCTRL, true, {}, std::nullopt },
        { "Left Ctrl is not Right Ctrl", rightCtrl, true, KEY_LEFTCTRL, false, {}, std::nullopt },
        { "fn press", fn, true, KEY_FN, false, {}, K::triggerDown },
        { "fn release", fn, false, KEY_FN, false, {}, K::triggerUp },
        { "Right Ctrl with Tab counts", rightCtrl, true, KEY_TAB, false, { KEY_RIGHTCTRL }, K::otherKeyDown },
        { "Left Ctrl with Tab does not", rightCtrl, true, KEY_TAB, false, { KEY_LEFTCTRL }, std::nullopt },
        { "Ctrl with the key left of 1", fn, true, KEY_GRAVE, false, { KEY_RIGHTCTRL }, std::nullopt },
        { "Ctrl-Tab with fn", fn, true, KEY_TAB, false, { KEY_LEFTCTRL }, std::nullopt },
        { "Tab alone", fn, true, KEY_TAB, false, {}, K::otherKeyDown },
        { "Escape", f5, true, KEY_ESC, false, {}, K::escapeDown },
        { "a letter", f5, true, KEY_A, false, {}, K::otherKeyDown },
        { "a letter's release", f5, false, KEY_A, false, {}, std::nullopt },
        { "another modifier", f5, true, KEY_LEFTSHIFT, false, {}, std::nullopt },
    };
    for (const auto& c : cases) {
        const auto event = KeyEventTranslator::translate(c.down, c.code, c.repeat, c.held, c.trigger, 7.5);
        // This must be an ASSERT: the block below dereferences both optionals, so they have to
        // agree on holding a value first.
        ASSERT_EQ(event.has_value(), c.expected.has_value()) << c.name;
        if (event) {
            EXPECT_EQ(event->kind, *c.expected) << c.name;
            // 7.5 is exact in binary, so plain equality is enough to show that the time passes
            // through unchanged.
            EXPECT_EQ(event->time, 7.5) << c.name;
        }
    }
}

TEST(DictationTrigger, CodedFormAndNames)
{
    EXPECT_EQ(DictationTrigger::fromJSON(nlohmann::json::parse(R"({"fn":{}})")), DictationTrigger::fn());
    // The stored number is a Linux input event code: KEY_F5 is 63.
    EXPECT_EQ(DictationTrigger::fromJSON(nlohmann::json::parse(R"({"custom":{"keyCode":63}})")),
              DictationTrigger::custom(KEY_F5));
    // A coded trigger names exactly one kind, so an object with two keys is refused, as is the
    // empty one below.
    EXPECT_FALSE(DictationTrigger::fromJSON(nlohmann::json::parse(R"({"fn":{},"rightCommand":{}})")));
    EXPECT_FALSE(DictationTrigger::fromJSON(nlohmann::json::parse(R"({})")));
    const auto f20 = DictationTrigger::custom(KEY_F20);
    EXPECT_EQ(DictationTrigger::fromJSON(f20.toJSON()), f20);

    EXPECT_EQ(DictationTrigger::rightCommand().displayName(), "Right Ctrl");
    EXPECT_EQ(DictationTrigger::custom(KEY_F5).displayName(), "F5");
    EXPECT_EQ(DictationTrigger::custom(KEY_F13).displayName(), "F13");
    // A key without a name of its own gets this generic wording. Caps Lock can still be built as a
    // custom trigger, and isSupported is what turns it down.
    EXPECT_EQ(DictationTrigger::custom(KEY_CAPSLOCK).displayName(), "your key");
    EXPECT_FALSE(DictationTrigger::custom(KEY_CAPSLOCK).isSupported());
    EXPECT_TRUE(DictationTrigger::fn().isSupported());
}

} // namespace
} // namespace corvane
