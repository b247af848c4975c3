#pragma once

#include "Base/Error.h"
#include "Engine/Models/ModelID.h"

#include <string>

namespace corvane {

//! A model that a caller needed is not downloaded (or not complete).
class ModelNotReady : public Error {
public:
    explicit ModelNotReady(ModelID id) : Error("The model " + std::string(rawValue(id)) + " is not ready."), id_(id) {}
    ModelID id() const { return id_; }
    friend bool operator==(const ModelNotReady& a, const ModelNotReady& b) { return a.id_ == b.id_; }

private:
    ModelID id_;
};

} // namespace corvane
