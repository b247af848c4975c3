#pragma once

#include "Engine/Audio/AudioStreaming.h"

#include <functional>
#include <mutex>
#include <stdexcept>

namespace corvane::test {

//! An audio stream driven by the test, for the recorder and controller suites: the test
//! pushes chunks, levels and an interruption as the capture thread would.
class FakeStream : public AudioStreaming {
public:
    bool failStart = false;
    //! Runs inside `stopStreaming` before the stream stops (a stop that hangs, say).
    std::function<void()> beforeStop;
    //! Runs inside `start`, on the caller's thread, before the stream runs.
    std::function<void()> beforeStart;

    asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel, InterruptionCallback onInterruption) override
    {
        if (beforeStart) {
            beforeStart();
        }
        if (failStart) {
            throw std::runtime_error("no device");
        }
        std::lock_guard guard(lock_);
        onChunk_ = std::move(onChunk);
        onLevel_ = std::move(onLevel);
        onInterruption_ = std::move(onInterruption);
        running_ = true;
        co_return;
    }
    asio::awaitable<void> stopStreaming() override
    {
        if (beforeStop) {
            beforeStop();
        }
        std::lock_guard guard(lock_);
        running_ = false;
        stops_ += 1;
        co_return;
    }

    void push(std::vector<float> samples, std::uint64_t hostTime)
    {
        std::lock_guard guard(lock_);
        if (running_ && onChunk_) {
            onChunk_(AudioChunk { std::move(samples), hostTime });
        }
    }
    void level(float value)
    {
        std::lock_guard guard(lock_);
        if (running_ && onLevel_) {
            onLevel_(value);
        }
    }
    void interrupt()
    {
        std::lock_guard guard(lock_);
        if (running_ && onInterruption_) {
            onInterruption_();
        }
    }
    int stops() const
    {
        std::lock_guard guard(lock_);
        return stops_;
    }

private:
    mutable std::mutex lock_;
    ChunkCallback onChunk_;
    LevelCallback onLevel_;
    InterruptionCallback onInterruption_;
    bool running_ = false;
    int stops_ = 0;
};

} // namespace corvane::test
