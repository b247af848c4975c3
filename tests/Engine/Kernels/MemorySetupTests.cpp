#include "Engine/Kernels/MemorySetup.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace mx = mlx::core;
using namespace corvane::kernels;

namespace {

// AddressSanitizer's allocator holds freed memory in its quarantine instead of giving it back,
// so under it only the cache itself can be checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool freedMemoryReturns = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool freedMemoryReturns = false;
#else
constexpr bool freedMemoryReturns = true;
#endif
#else
constexpr bool freedMemoryReturns = true;
#endif

constexpr std::size_t mib = std::size_t(1) << 20;
constexpr int bufferFloats = 64 << 18; // 64 MiB of float32
constexpr int buffers = 3;

//! Resident bytes of this process, from /proc/self/statm.
std::size_t residentBytes()
{
    std::size_t size = 0;
    std::size_t resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

long minorFaults()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

//! Fills `buffers` fresh arrays of 64 MiB at once (as one step's outputs would be) and frees them.
void fillAndFree()
{
    std::vector<mx::array> outputs;
    for (int i = 0; i < buffers; ++i) {
        outputs.push_back(mx::full({ bufferFloats }, float(i + 1)));
    }
    mx::eval(outputs);
    EXPECT_EQ(outputs.back().data<float>()[bufferFloats - 1], float(buffers));
}

} // namespace

// GIVEN the process memory set up, WHEN a step's large outputs are freed and the next step
// allocates the same, THEN it writes into the kept pages without faulting them in again; and
// WHEN the models unload (the release path), THEN those pages go back to the system.
TEST(MemorySetup, KeepsFreedBuffersWarmUntilReleased)
{
    setUpProcessMemory();
    releaseCachedMemory();
    const auto baseline = residentBytes();

    fillAndFree();
    EXPECT_GE(mx::get_cache_memory(), buffers * 64 * mib);
    const auto kept = residentBytes();
    EXPECT_GE(kept, baseline + (buffers * 64 - 16) * mib);

    const long pages = long(buffers * 64 * mib / std::size_t(::sysconf(_SC_PAGESIZE)));
    const auto faultsBefore = minorFaults();
    fillAndFree();
    EXPECT_LT(minorFaults() - faultsBefore, pages / 10) << "the second step faulted its outputs in afresh";

    releaseCachedMemory();
    EXPECT_EQ(mx::get_cache_memory(), 0u);
    if (freedMemoryReturns) {
        EXPECT_LE(residentBytes(), baseline + 16 * mib);
    }
}
