#pragma once

#include "Base/Error.h"

namespace corvane {

//! A model-hub transfer failed: the network (including a busy or failing server and a
//! stalled transfer), a missing or refused repository or file, an answer that makes no
//! sense, the disk, or a name that would leave the model's folder. The message is meant for
//! the user and never holds a secret.
class HubError : public Error {
public:
    enum class Kind { network, notFound, badResponse, disk, unsafeName };
    HubError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace corvane
