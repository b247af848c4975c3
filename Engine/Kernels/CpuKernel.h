#pragma once

#include <mlx/array.h>
#include <mlx/primitives.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::kernels {

//! The body of a kernel: reads the (evaluated) inputs and fills the outputs, whose memory is
//! already allocated. Runs on MLX's CPU stream thread, in graph order.
using KernelBody = std::function<void(const std::vector<mlx::core::array>& inputs,
                                      std::vector<mlx::core::array>& outputs)>;

//! An MLX primitive that runs one of our CPU kernels, so that a kernel sits in a graph like
//! any MLX operation and the model code keeps its shape.
class CpuKernel : public mlx::core::Primitive {
public:
    CpuKernel(mlx::core::Stream stream, std::string name, KernelBody body);

    void eval_cpu(const std::vector<mlx::core::array>& inputs, std::vector<mlx::core::array>& outputs) override;
    void eval_gpu(const std::vector<mlx::core::array>& inputs, std::vector<mlx::core::array>& outputs) override;
    const char* name() const override { return name_.c_str(); }

private:
    std::string name_;
    KernelBody body_;
};

//! One output of `shape` and `dtype` computed by `body` from `inputs`, on the CPU stream.
mlx::core::array runKernel(const char* name, mlx::core::Shape shape, mlx::core::Dtype dtype,
                           std::vector<mlx::core::array> inputs, KernelBody body);

//! Several outputs of `shapes`, all of `dtype`, computed together by `body` from `inputs`.
std::vector<mlx::core::array> runKernelOutputs(const char* name, std::vector<mlx::core::Shape> shapes,
                                               mlx::core::Dtype dtype, std::vector<mlx::core::array> inputs,
                                               KernelBody body);

//! The CPU stream the kernels run on.
mlx::core::Stream kernelStream();

} // namespace corvane::kernels
