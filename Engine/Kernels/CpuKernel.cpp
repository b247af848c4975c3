/*
 * Lets a plain C++ function act as a node in MLX's lazy graph. runKernel and runKernelOutputs only
 * build arrays whose primitive holds the function; on evaluation, eval_cpu allocates the outputs
 * and queues the function on the stream's encoder. Both builders take their stream from
 * kernelStream(), which keeps the nodes on the CPU.
 */
#include "Engine/Kernels/CpuKernel.h"

#include <mlx/allocator.h>
#include <mlx/backend/cpu/encoder.h>
#include <mlx/stream.h>

#include <stdexcept>

namespace mx = mlx::core;

namespace corvane::kernels {

CpuKernel::CpuKernel(mx::Stream stream, std::string name, KernelBody body)
    : mx::Primitive(stream), name_(std::move(name)), body_(std::move(body))
{
}

// Copies body_ into the queued task instead of moving it, so the task does not depend on this
// primitive staying alive.
void CpuKernel::eval_cpu(const std::vector<mx::array>& inputs, std::vector<mx::array>& outputs)
{
    // Memory has to be attached before the dispatch, because the body writes straight through the
    // output pointers.
    for (auto& out : outputs) {
        out.set_data(mx::allocator::malloc(out.nbytes()));
    }
    auto& encoder = mx::cpu::get_command_encoder(stream());
    for (const auto& input : inputs) {
        encoder.set_input_array(input);
    }
    for (auto& out : outputs) {
        encoder.set_output_array(out);
    }
    // The copies keep every buffer alive until the task has run.
    encoder.dispatch([body = body_, inputs, outputs]() mutable { body(inputs, outputs); });
}

void CpuKernel::eval_gpu(const std::vector<mx::array>&, std::vector<mx::array>&)
{
    throw std::runtime_error(name_ + " runs on the CPU only");
}

mx::Stream kernelStream() { return mx::default_stream(mx::Device::cpu); }

mx::array runKernel(const char* name, mx::Shape shape, mx::Dtype dtype, std::vector<mx::array> inputs, KernelBody body)
{
    return mx::array(std::move(shape), dtype, std::make_shared<CpuKernel>(kernelStream(), name, std::move(body)),
                     std::move(inputs));
}

} // namespace corvane::kernels

namespace corvane::kernels {

// All outputs share one primitive, so a single run of the body fills them together, in the order
// of `shapes`.
std::vector<mx::array> runKernelOutputs(const char* name, std::vector<mx::Shape> shapes, mx::Dtype dtype,
                                        std::vector<mx::array> inputs, KernelBody body)
{
    // Must come before the next statement, which moves `shapes` away.
    std::vector<mx::Dtype> dtypes(shapes.size(), dtype);
    return mx::array::make_arrays(std::move(shapes), dtypes,
                                  std::make_shared<CpuKernel>(kernelStream(), name, std::move(body)),
                                  std::move(inputs));
}

} // namespace corvane::kernels
