#pragma once

namespace corvane::kernels {

//! The instruction sets the kernels have code for, best last.
enum class KernelPath { scalar, avx2, avx512 };

//! The path the kernels take: the best this processor has (AVX-512 with VNNI, else AVX2 with
//! FMA, else plain C++), unless forcePath chose a lower one.
KernelPath activePath();

//! The best path this processor can run, whatever was forced.
KernelPath bestPath();

//! Makes the kernels take `path` (clamped to bestPath()); for tests and measurements.
//! Not meant to change while kernels run on other threads.
void forcePath(KernelPath path);

//! Sends every kernel to the MLX operation it replaces (true) or back to ours (false); for
//! tests that compare the two inside a whole model.
void useMlxOperations(bool on);

//! Whether useMlxOperations is on.
bool usingMlxOperations();

//! "scalar", "avx2" or "avx512".
const char* kernelPathName(KernelPath path);

} // namespace corvane::kernels
