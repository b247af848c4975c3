/*
 * Checks that the notes model's id, display name and download size all switch together at 16 GiB
 * of memory.
 */
#include "Engine/Generation/NotesModelChoice.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(NotesModelChoice, SwitchesAtSixteenGiBAfterRoundingUpToWholeGiB)
{
    constexpr std::uint64_t gib = 1ULL << 30;
    // Memory is rounded up to whole GiB before the comparison: 15.5 GiB becomes 16 and selects the
    // large model, while exactly 15 GiB stays 15 and selects the small one.
    struct Case {
        std::uint64_t memory;
        bool large;
    } cases[] = {
        { 16 * gib, true },
        { 16 * gib - 1, true },          // what the kernel reports of a 16 GiB machine rounds up
        { 15 * gib + gib / 2, true },
        { 15 * gib, false },
        { 15 * gib - 1, false },
        { 8 * gib, false },
        { 64 * gib, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotesModelChoice::modelID(c.memory),
                  c.large ? "mlx-community/Qwen3-4B-4bit" : "mlx-community/Qwen3-1.7B-4bit")
            << c.memory;
        EXPECT_EQ(NotesModelChoice::name(c.memory), c.large ? "Qwen3 4B" : "Qwen3 1.7B") << c.memory;
        EXPECT_EQ(NotesModelChoice::downloadSize(c.memory), c.large ? "2.3 GB" : "1 GB") << c.memory;
    }
}
