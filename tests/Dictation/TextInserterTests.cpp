/*
 * Drives the text inserter against in-memory fakes for the clipboard, the paste keystroke and the
 * secure-input check. `run` spawns an insertion on the fixture's io_context and returns once it
 * has an outcome or sleeps on the manual clock; `finish` then advances that clock by the restore
 * delay and collects the outcome. The fakes are shared with the assertions, so a test can look at
 * the clipboard at the moment of the paste through `onPaste` and again after the restore. The last
 * test puts a SafeInserter in front of the same inserter and checks that two insertions do not
 * overlap.
 */
#include "Dictation/Insertion/SafeInserter.h"
#include "Dictation/Insertion/TextInserter.h"

#include "Base/ManualClock.h"
#include "Base/Task.h"
#include "tests/support/RunLoop.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A clipboard in memory at the inserter's own seam, counting changes as the system does.
class MemoryPasteboard final : public Pasteboarding {
public:
    // While refusing this reads 0, although `write` still stores the text and bumps `count`; the
    // refusal shows in this number alone.
    std::uint64_t changeCount() override { return refusing ? 0 : count; }
    asio::awaitable<std::vector<PasteboardItemSnapshot>> snapshot() override { co_return items; }
    void restore(const std::vector<PasteboardItemSnapshot>& saved) override
    {
        items = saved;
        ++count;
    }
    void write(const std::string& text, bool transient) override
    {
        // The formats come from X11Clipboard itself, so `transient()` looks for the marker that
        // class really sets.
        items = { { X11Clipboard::textContent(text, transient) } };
        ++count;
    }
    std::string text() const
    {
        if (items.empty()) {
            return "";
        }
        // `at` throws when the first item has no UTF8_STRING, as with the fixture's picture, so
        // call this once text has been written.
        const auto& bytes = items[0].data.at("UTF8_STRING").bytes;
        return { bytes.begin(), bytes.end() };
    }
    bool transient() const { return !items.empty() && items[0].data.count("x-kde-passwordManagerHint") > 0; }

    std::uint64_t count = 1;
    std::vector<PasteboardItemSnapshot> items;
    //! The clipboard did not take our text (another client holds it, or the server is gone).
    bool refusing = false;
};

class CountingKeystrokes final : public KeystrokeSending {
public:
    bool sendPaste() override
    {
        ++pastes;
        // Runs inside the keystroke, before the inserter continues, so the hook sees the clipboard
        // exactly as it stands at the paste.
        if (onPaste) {
            onPaste();
        }
        return true;
    }
    int pastes = 0;
    std::function<void()> onPaste;
};

class SwitchableSecureInput final : public SecureInputChecking {
public:
    bool isSecureInputEnabled() const override
    {
        ++reads;
        return on;
    }
    bool on = false;
    // Mutable because the check is const; the count lets a test show that secure input was not
    // even asked about.
    mutable int reads = 0;
};

// GIVEN an inserter with a 250 ms restore delay on a manual clock, and a user clipboard
// holding a picture.
class TextInserterTest : public testing::Test {
protected:
    TextInserterTest() : inserter(pasteboard, keys, secure, 250ms, clock.sleeper())
    {
        pasteboard.items = { { { { "image/png", { { 0x89, 'P', 'N', 'G' }, "image/png" } } } } };
    }

    // An empty result means the insertion is parked in its restore delay, or that the 2 s limit
    // passed. `finish` completes a parked one.
    std::optional<InsertOutcome> run(TextInserting& target, const std::string& text, bool copyOnly, bool restore,
                                     double duration)
    {
        outcome.reset();
        // The text and flags are copied into the lambda because the insertion may still be
        // suspended when `run` returns; `target` is held by reference and has to outlive it.
        spawnTask(io.get_executor(), [this, &target, text, copyOnly, restore, duration]() -> asio::awaitable<void> {
            outcome = co_await target.insert(text, copyOnly, restore, duration);
        });
        test::runUntil(io, [&] { return outcome.has_value() || clock.pendingSleeps() > 0; }, 2s);
        return outcome;
    }
    //! Lets the restore delay pass and returns the outcome.
    std::optional<InsertOutcome> finish()
    {
        // Matches the delay given to the constructor. A shorter step would leave the sleep
        // pending, and the wait below would run into its limit.
        clock.advance(250ms);
        test::runUntil(io, [&] { return outcome.has_value(); }, 2s);
        return outcome;
    }

    asio::io_context io;
    ManualClock clock;
    std::optional<InsertOutcome> outcome;
    MemoryPasteboard pasteboard;
    CountingKeystrokes keys;
    SwitchableSecureInput secure;
    // Stays last: members are built in declaration order, and this one's constructor uses the
    // clock and the three fakes above.
    TextInserter inserter;
};

TEST_F(TextInserterTest, CopiesWithTheFirstReasonThatApplies)
{
    struct Case {
        bool copyOnly;
        double duration;
        bool secureInput;
        std::optional<CopyReason> reason;
    };
    // Each row also meets the conditions of the reasons after its own, which fixes the order:
    // setting, length, secure input. 300 already counts as long, while 299.9 does not and falls
    // through to secure input.
    const std::vector<Case> cases {
        { true, 400, true, CopyReason::setting },
        { false, 300, true, CopyReason::longRecording },
        { false, 299.9, true, CopyReason::secureInput },
    };
    for (const auto& c : cases) {
        secure.on = c.secureInput;
        secure.reads = 0;
        EXPECT_EQ(run(inserter, "copied words", c.copyOnly, true, c.duration), InsertOutcome::copied(*c.reason));
        EXPECT_EQ(pasteboard.text(), "copied words");
        EXPECT_FALSE(pasteboard.transient()) << "a copy is an ordinary clipboard entry";
        if (c.copyOnly) {
            EXPECT_EQ(secure.reads, 0);
        }
    }
    EXPECT_EQ(keys.pastes, 0);
}

TEST_F(TextInserterTest, PasteGivesTheClipboardBackAfterTheDelay)
{
    const auto before = pasteboard.items;
    keys.onPaste = [&] {
        EXPECT_EQ(pasteboard.text(), "typed words");
        EXPECT_TRUE(pasteboard.transient());
    };
    // 299.9 is just under the long-recording limit, so this takes the paste path. The empty
    // optional is the expected result here: the insertion is asleep, not failed.
    EXPECT_FALSE(run(inserter, "typed words", false, true, 299.9)) << "the insertion waits for the restore";
    EXPECT_EQ(finish(), InsertOutcome::pasted());
    EXPECT_EQ(keys.pastes, 1);
    EXPECT_EQ(pasteboard.items, before);
}

TEST_F(TextInserterTest, AClipboardChangedDuringTheDelayIsLeftAlone)
{
    // The count starts at 1, the inserter's write makes it 2 and this one makes it 3. The restore
    // has to notice the difference, or it would wipe out what the user has just copied.
    keys.onPaste = [&] { pasteboard.write("copied by the user meanwhile", false); };
    run(inserter, "typed words", false, true, 1);
    EXPECT_EQ(finish(), InsertOutcome::pasted());
    EXPECT_EQ(pasteboard.text(), "copied by the user meanwhile");
}

TEST_F(TextInserterTest, AnEmptyClipboardIsEmptyAgain)
{
    // An empty snapshot still has to be restored; treating it as nothing to do would leave the
    // typed words behind.
    pasteboard.items.clear();
    run(inserter, "typed words", false, true, 1);
    EXPECT_EQ(finish(), InsertOutcome::pasted());
    EXPECT_TRUE(pasteboard.items.empty());
}

TEST_F(TextInserterTest, WithoutRestoreThePastedTextStaysAndNothingWaits)
{
    EXPECT_EQ(run(inserter, "typed words", false, false, 1), InsertOutcome::pasted());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
    EXPECT_EQ(pasteboard.text(), "typed words");
}

TEST_F(TextInserterTest, AClipboardThatRefusedOurTextIsNotPasted)
{
    pasteboard.refusing = true;
    run(inserter, "typed words", false, true, 1);
    EXPECT_EQ(keys.pastes, 0) << "a paste now would type whatever the clipboard held before";
}

TEST_F(TextInserterTest, SafeInserterCopiesWhileTypingIsUnavailableAndTakesTurns)
{
    bool canType = false;
    // The predicate captures `canType` by reference, so flipping the local below changes the
    // answer of this same SafeInserter.
    SafeInserter safe(inserter, [&] { return canType; });
    EXPECT_EQ(run(safe, "no typing here", false, true, 1), InsertOutcome::copied(CopyReason::setting));
    EXPECT_EQ(keys.pastes, 0);

    canType = true;
    std::vector<std::string> pastedTexts;
    keys.onPaste = [&] { pastedTexts.push_back(pasteboard.text()); };
    std::optional<InsertOutcome> first;
    std::optional<InsertOutcome> second;
    spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> { first = co_await safe.insert("one", false, true, 1); });
    spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> { second = co_await safe.insert("two", false, true, 1); });
    test::runUntil(io, [&] { return clock.pendingSleeps() > 0; }, 2s);
    // The condition never holds, so this just runs the loop for 20 ms and gives the second
    // insertion time to paste too early if it were going to.
    test::runUntil(io, [] { return false; }, 20ms);
    EXPECT_EQ(pastedTexts, std::vector<std::string> { "one" }) << "the second waits for the first's restore";
    clock.advance(250ms);
    // Both conditions matter: the first insertion has finished, and the second has reached its own
    // delay. Advancing before that sleep exists would not wake it.
    test::runUntil(io, [&] { return first.has_value() && clock.pendingSleeps() > 0; }, 2s);
    clock.advance(250ms);
    test::runUntil(io, [&] { return second.has_value(); }, 2s);
    EXPECT_EQ(pastedTexts, (std::vector<std::string> { "one", "two" }));
    // The second insertion took its snapshot after the first had restored. Had they overlapped, it
    // would have saved "one" and put that back.
    EXPECT_EQ(pasteboard.text(), "no typing here") << "the clipboard from before both pastes is back";
}

} // namespace
} // namespace corvane
