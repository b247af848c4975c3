#pragma once

#include "Base/Executors.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <functional>

namespace corvane {

//! A service that serialises its own state: every member runs on the actor's strand.
//! Public async members enter through `isolated`, which hops onto the strand and back.
class Actor {
public:
    virtual ~Actor() = default;

    //! The strand this actor's members run on.
    const asio::any_io_executor& executor() const { return strand_; }

protected:
    explicit Actor(asio::any_io_executor base = backgroundExecutor()) : strand_(makeStrand(std::move(base))) {}

    //! Runs `body` on the actor's strand; the caller resumes on its own executor.
    template <class T>
    asio::awaitable<T> isolated(std::function<asio::awaitable<T>()> body) const
    {
        return runOn<T>(strand_, std::move(body));
    }

private:
    asio::any_io_executor strand_;
};

} // namespace corvane
