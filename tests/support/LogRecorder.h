/*
 * Installs itself as the log observer on construction and keeps a copy of each line it is given,
 * under a lock because lines may come from other threads.
 */
#pragma once

#include "Base/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::test {

//! Collects every log line while it lives; thread-safe.
class LogRecorder {
public:
    struct Line {
        LogCategory category;
        LogLevel level;
        std::string text;
    };

    LogRecorder()
    {
        // The observer holds `this`, so the recorder can't be copied, and the destructor removes
        // the observer before the members it writes to are destroyed.
        setLogObserver([this](LogCategory category, LogLevel level, const std::string& text) {
            std::lock_guard guard(lock_);
            lines_.push_back({ category, level, text });
        });
    }
    ~LogRecorder() { setLogObserver({}); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Line> lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }

    //! How many lines contain `needle`.
    std::size_t count(const std::string& needle) const
    {
        std::lock_guard guard(lock_);
        // Counts lines, not occurrences: a line with the needle twice counts once, and an empty
        // needle matches every line.
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return line.text.find(needle) != std::string::npos;
        }));
    }

private:
    mutable std::mutex lock_;
    std::vector<Line> lines_;
};

} // namespace corvane::test
