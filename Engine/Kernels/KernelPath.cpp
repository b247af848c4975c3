/*
 * Detects the processor's instruction sets once and keeps two process-wide settings, the path in
 * force and the switch to MLX operations. Both are relaxed atomics, so they order no other memory
 * between threads.
 */
#include "Engine/Kernels/KernelPath.h"

#include <algorithm>
#include <atomic>

namespace corvane::kernels {

namespace {

KernelPath detect()
{
    __builtin_cpu_init();
    // All four extensions are required together: a processor with AVX-512F but no VNNI falls
    // through to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni")) {
        return KernelPath::avx512;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return KernelPath::avx2;
    }
    return KernelPath::scalar;
}

std::atomic<KernelPath>& forced()
{
    static std::atomic<KernelPath> path { bestPath() };
    return path;
}

std::atomic<bool> mlxOperations { false };

} // namespace

void useMlxOperations(bool on) { mlxOperations.store(on, std::memory_order_relaxed); }

bool usingMlxOperations() { return mlxOperations.load(std::memory_order_relaxed); }

KernelPath bestPath()
{
    static const KernelPath best = detect();
    return best;
}

KernelPath activePath() { return forced().load(std::memory_order_relaxed); }

// The minimum relies on the enum running from worst to best: asking for avx512 on an AVX2 machine
// stores avx2.
void forcePath(KernelPath path) { forced().store(std::min(path, bestPath()), std::memory_order_relaxed); }

const char* kernelPathName(KernelPath path)
{
    switch (path) {
    case KernelPath::scalar:
        return "scalar";
    case KernelPath::avx2:
        return "avx2";
    case KernelPath::avx512:
        return "avx512";
    }
    return "scalar";
}

} // namespace corvane::kernels
