#pragma once

#include <cstddef>

namespace corvane::kernels {

//! Lets MLX keep the buffers a model's work frees for its next operations, up to
//! memoryKeptForReuse(). Without it every large output is a fresh mapping that the kernels'
//! threads fault in page by page and that goes back to the system when freed. Call once at
//! start-up, before any model loads (the application's and each benchmark's main).
void setUpProcessMemory();

//! How many bytes of freed buffers MLX keeps: 1 GiB, or an eighth of the physical memory if
//! that is less.
std::size_t memoryKeptForReuse();

//! Hands the memory kept for reuse back to the system: MLX's cached buffers (freed weights land
//! there too) and the heap's free pages. Call when a model unloads; safe from any thread, and
//! buffers still in use are left alone.
void releaseCachedMemory();

} // namespace corvane::kernels
