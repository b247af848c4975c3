#pragma once

#include "Base/Error.h"

namespace corvane {

//! The desktop's secret service refused or failed a change. Carries the service's error
//! code; the message is the service's description and never holds the secret itself.
class SecretServiceError : public Error {
public:
    SecretServiceError(int code, const std::string& description)
        : Error("The keyring failed: " + description), code_(code)
    {
    }

    int code() const { return code_; }

private:
    int code_;
};

} // namespace corvane
