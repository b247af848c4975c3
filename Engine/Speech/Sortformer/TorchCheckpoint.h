#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane {

//! The tensors of a PyTorch checkpoint (the zip layout `torch.save` writes), read without
//! running any of it: the pickle is interpreted by a small reader that knows only the
//! opcodes of a saved state dictionary and accepts only the globals that rebuild tensors
//! from their storages (an ordered dictionary, the tensor rebuilders and the storage types).
//! Any other global, opcode or layout refuses the file with a `CheckpointError`.
class TorchCheckpoint {
public:
    enum class DType { float32, float16, bfloat16, float64, int64, int32, int8, uint8, boolean };

    struct Tensor {
        DType dtype = DType::float32;
        std::vector<std::int64_t> shape;
        //! The values, widened to float32 (integers converted), row-major.
        std::vector<float> values;
    };

    //! Reads the checkpoint at `path`.
    static TorchCheckpoint read(const std::filesystem::path& path);
    //! Reads a checkpoint already in memory (`name` is used in errors).
    static TorchCheckpoint parse(const std::string& bytes, const std::string& name);

    const std::map<std::string, Tensor>& tensors() const { return tensors_; }

    //! Element size in bytes of a stored type.
    static std::size_t elementSize(DType dtype);

private:
    std::map<std::string, Tensor> tensors_;
};

} // namespace corvane
