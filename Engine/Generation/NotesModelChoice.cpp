/*
 * Picks the notes model, its label and its size text through one shared memory test, so the three
 * agree for the same byte count.
 */
#include "Engine/Generation/NotesModelChoice.h"

namespace corvane::NotesModelChoice {

namespace {

constexpr std::uint64_t gib = 1ULL << 30;
constexpr std::uint64_t threshold = 16 * gib;

bool large(std::uint64_t memory) { return roundedUpToGiB(memory) >= threshold; }

} // namespace

std::uint64_t roundedUpToGiB(std::uint64_t memory)
{
    // 15.5 GiB gives 15 + 1 = 16 and reaches the threshold; exactly 8 GiB has no remainder and
    // stays 8.
    const auto whole = memory / gib + (memory % gib != 0 ? 1 : 0);
    return whole * gib;
}

std::string modelID(std::uint64_t memory)
{
    return large(memory) ? "mlx-community/Qwen3-4B-4bit" : "mlx-community/Qwen3-1.7B-4bit";
}

std::string name(std::uint64_t memory) { return large(memory) ? "Qwen3 4B" : "Qwen3 1.7B"; }

std::string downloadSize(std::uint64_t memory) { return large(memory) ? "2.3 GB" : "1 GB"; }

} // namespace corvane::NotesModelChoice
