#pragma once

#include "Base/Error.h"
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "tests/support/RunLoop.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>

namespace corvane::test {

//! The outcome of an awaited operation: its value or its error.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

//! Runs `op` on `io` from this thread until it finishes (or `limit` passes).
template <class T>
Outcome<T> await(asio::io_context& io, asio::awaitable<T> op, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(io, std::move(op), [outcome](std::exception_ptr error, T value) {
        outcome->error = error;
        if (!error) {
            outcome->value = std::move(value);
        }
        outcome->done = true;
    });
    runUntil(io, [&] { return outcome->done; }, limit);
    EXPECT_TRUE(outcome->done) << "the operation did not finish";
    return *outcome;
}

//! The same for operations without a value.
inline Outcome<bool> awaitVoid(asio::io_context& io, asio::awaitable<void> op,
                               std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return await<bool>(io, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    }(std::move(op)), limit);
}

//! Rethrows the outcome's error, for EXPECT_THROW.
template <class T>
void rethrow(const Outcome<T>& outcome)
{
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
}

//! The kind of a CleanupError; any other error fails the test.
inline CleanupError::Kind kindOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CleanupError& e) {
        return e.kind();
    } catch (...) {
        ADD_FAILURE() << "not a CleanupError: " << describe(error);
    }
    return CleanupError::Kind::refused;
}

//! Copies the model files of `source` into `model`'s repository folder and writes the
//! marker, as a finished download leaves them.
inline void installCopy(const MLXCleanupModel& model, const std::filesystem::path& source)
{
    const auto folder = model.repositoryFolder();
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        if (entry.is_regular_file()) {
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    std::ofstream(model.markerURL()).flush();
}

} // namespace corvane::test
