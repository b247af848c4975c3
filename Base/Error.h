#pragma once

#include <asio/error.hpp>

#include <stdexcept>
#include <string>
#include <system_error>

namespace corvane {

//! The base of the system's own errors. Messages are short and never carry a secret.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

//! A bounded operation ran out of time: the sleep of `withTimeout` finished first.
class TimedOut : public Error {
public:
    TimedOut() : Error("The operation timed out.") {}
};

//! The task was cancelled. It is Asio's own `operation_aborted` error, so code that
//! catches Asio's system errors sees cancellation the same way whichever side raised it.
class Cancelled : public std::system_error {
public:
    Cancelled() : std::system_error(asio::error::operation_aborted, "cancelled") {}
};

//! True when `error` means cancellation: ours, or Asio's aborted operation.
bool isCancellation(std::exception_ptr error) noexcept;

//! The message of a captured exception, for log lines.
std::string describe(std::exception_ptr error);

} // namespace corvane
