#pragma once

#include <mlx/array.h>

#include <cstdint>
#include <vector>

namespace corvane::kernels {

//! Whether `dtype` is one of the float types the kernels read and write.
bool isKernelFloat(mlx::core::Dtype dtype);

//! `a` as a kernel input with rows laid out densely: `a` itself when it is already computed
//! that way (weights, mostly: no copy and no extra graph node), else MLX's contiguous copy.
mlx::core::array dense(const mlx::core::array& a);

//! The elements of a float array (float32, bfloat16 or float16) of any strides, as floats in
//! row-major order.
std::vector<float> rowMajorFloats(const mlx::core::array& a);

//! For a kernel body: an evaluated float input itself when its rows are dense, else a dense
//! float32 copy of it. Lets a kernel take a view (a reshape, a transpose) as it is, without a
//! copy node of its own in the graph.
mlx::core::array rowMajor(const mlx::core::array& a);

//! Converts `count` values of a float array (float32, bfloat16 or float16) from element
//! `first` on into floats.
void readFloats(const mlx::core::array& a, std::int64_t first, std::int64_t count, float* out);

//! Writes `count` floats into a float array (float32, bfloat16 or float16) from element `first`.
void writeFloats(const float* in, std::int64_t count, mlx::core::array& a, std::int64_t first);

//! Logs, once per `what` for the life of the process, that an operation went to MLX's own
//! kernel because ours does not cover it.
void noteFallback(const char* what, const char* reason);

} // namespace corvane::kernels
