#pragma once

#include "Base/Error.h"

namespace corvane {

//! A model-hub transfer failed: the network, the server's answer, or the disk.
class HubError : public Error {
public:
    enum class Kind { network, notFound, badResponse, disk, unsafeName };
    HubError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace corvane
