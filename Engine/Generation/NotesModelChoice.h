#pragma once

#include <cstdint>
#include <string>

namespace corvane::NotesModelChoice {

//! The notes model by the machine's physical memory in bytes as the kernel reports it. The
//! kernel keeps some memory to itself (a 16 GiB machine reports about 15.5 GiB), so the
//! figure is first rounded up to whole GiB; from 16 GiB on the larger model is chosen.
std::string modelID(std::uint64_t memory);
//! The chosen model's display name: "Qwen3 4B" or "Qwen3 1.7B".
std::string name(std::uint64_t memory);
//! The chosen model's download size as shown: "2.3 GB" or "1 GB".
std::string downloadSize(std::uint64_t memory);

//! `memory` rounded up to a whole number of GiB.
std::uint64_t roundedUpToGiB(std::uint64_t memory);

} // namespace corvane::NotesModelChoice
