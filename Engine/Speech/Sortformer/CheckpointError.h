#pragma once

#include "Base/Error.h"

#include <string>

namespace corvane {

//! A model archive or checkpoint that cannot be read safely: a path that leaves the model's
//! folder, a pickle that names anything but tensors and their storages, a storage shorter
//! than its tensors, a tensor of another shape than the model expects.
class CheckpointError : public Error {
public:
    explicit CheckpointError(const std::string& what) : Error(what) {}
};

} // namespace corvane
