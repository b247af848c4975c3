/*
 * Helpers that bring arrays of any stride and of three float types into the dense floats a kernel
 * reads, and log when MLX takes over. dense works while the graph is built and may add a copy
 * node, whereas rowMajor and the float readers touch the data directly and need an evaluated
 * array.
 */
#include "Engine/Kernels/KernelSupport.h"

#include "Base/Log.h"

#include <mlx/ops.h>

#include <mutex>
#include <set>
#include <string>

namespace mx = mlx::core;

namespace corvane::kernels {

namespace {

template <class T>
void read(const mx::array& a, std::int64_t first, std::int64_t count, float* out)
{
    const T* p = a.data<T>() + first;
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(p[i]);
    }
}

template <class T>
void write(const float* in, std::int64_t count, mx::array& a, std::int64_t first)
{
    T* p = a.data<T>() + first;
    for (std::int64_t i = 0; i < count; ++i) {
        p[i] = static_cast<T>(in[i]);
    }
}

} // namespace

mx::array dense(const mx::array& a)
{
    // Layout flags mean something only once the array is computed, so the status is tested before
    // them.
    if (a.status() != mx::array::Status::unscheduled && a.is_available() && a.flags().row_contiguous) {
        return a;
    }
    return mx::contiguous(a, false, mx::default_stream(mx::Device::cpu));
}

std::vector<float> rowMajorFloats(const mx::array& a)
{
    std::vector<float> out(a.size());
    const int dims = int(a.ndim());
    std::vector<int> index(std::size_t(dims), 0);
    // Walks the index like an odometer and turns it into a storage offset through the strides. For
    // shape (2, 3) with strides (1, 2), index (1, 2) lies at 1 + 4 = 5.
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int64_t at = 0;
        for (int d = 0; d < dims; ++d) {
            at += std::int64_t(index[std::size_t(d)]) * std::int64_t(a.strides()[std::size_t(d)]);
        }
        readFloats(a, at, 1, &out[i]);
        // Advances the last axis and carries on wrap: in shape (2, 3), (0, 2) becomes (1, 0).
        for (int d = dims - 1; d >= 0 && ++index[std::size_t(d)] == a.shape(d); --d) {
            index[std::size_t(d)] = 0;
        }
    }
    return out;
}

mx::array rowMajor(const mx::array& a)
{
    // This return keeps the array's own type, possibly a half type, while the copy below is
    // float32, so callers must check the type.
    if (a.flags().row_contiguous) {
        return a;
    }
    const auto floats = rowMajorFloats(a);
    return mx::array(floats.data(), a.shape(), mx::float32);
}

bool isKernelFloat(mx::Dtype dtype)
{
    return dtype == mx::float32 || dtype == mx::bfloat16 || dtype == mx::float16;
}

// Here `first` counts elements in storage, not in row-major order. Any type other than float32 and
// bfloat16 is read as float16, so callers must pass one that isKernelFloat accepts.
void readFloats(const mx::array& a, std::int64_t first, std::int64_t count, float* out)
{
    if (a.dtype() == mx::float32) {
        read<float>(a, first, count, out);
    } else if (a.dtype() == mx::bfloat16) {
        read<mx::bfloat16_t>(a, first, count, out);
    } else {
        read<mx::float16_t>(a, first, count, out);
    }
}

void writeFloats(const float* in, std::int64_t count, mx::array& a, std::int64_t first)
{
    if (a.dtype() == mx::float32) {
        write<float>(in, count, a, first);
    } else if (a.dtype() == mx::bfloat16) {
        write<mx::bfloat16_t>(in, count, a, first);
    } else {
        write<mx::float16_t>(in, count, a, first);
    }
}

void noteFallback(const char* what, const char* reason)
{
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    // Keyed by `what` alone, so a second reason for the same operation is not logged.
    if (seen.insert(what).second) {
        logMessage(LogCategory::app, LogLevel::notice, "%s runs on MLX's kernel: %s", what, reason);
    }
}

} // namespace corvane::kernels
