#pragma once

#include "Base/Error.h"

namespace corvane {

//! The request never got a whole HTTP answer: no connection, a dropped connection, a TLS
//! failure, or the transport time-out. The message names the cause only, never the
//! address or a header.
class HttpTransportError : public Error {
public:
    HttpTransportError(int code, const std::string& cause) : Error("The request failed: " + cause), code_(code) {}

    //! libcurl's result code.
    int code() const { return code_; }

private:
    int code_;
};

} // namespace corvane
