#include "Engine/Kernels/MemorySetup.h"

#include <mlx/memory.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>

namespace corvane::kernels {

std::size_t memoryKeptForReuse()
{
    constexpr std::size_t ceiling = std::size_t(1) << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return ceiling;
    }
    return std::min(ceiling, std::size_t(pages) * std::size_t(pageSize) / 8);
}

void setUpProcessMemory()
{
    // MLX's own default on the CPU keeps 32 MiB, less than one layer's outputs in a prefill or
    // a Whisper window, so nearly every output was mapped afresh.
    mlx::core::set_cache_limit(memoryKeptForReuse());
}

void releaseCachedMemory()
{
    mlx::core::clear_cache();
    // Small blocks freed with a model (its tokenizer's tables, host buffers) sit in the heap.
    ::malloc_trim(0);
}

} // namespace corvane::kernels
