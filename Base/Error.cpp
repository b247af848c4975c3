/*
 * Classifies and words captured exceptions by rethrowing them inside a try block, since an
 * `exception_ptr` gives no direct access to its object.
 */
#include "Base/Error.h"

namespace corvane {

bool isCancellation(std::exception_ptr error) noexcept
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        // `Cancelled` lands here too, being a `system_error` with this same code.
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string describe(std::exception_ptr error)
{
    if (!error) {
        return "no error";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace corvane
