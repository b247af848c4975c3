#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

//! The log categories, one per area of the application.
enum class LogCategory { app, audio, dictation, hotkey, meetings, files };

enum class LogLevel { debug, info, notice, error, fault };

//! The category's name as it appears in the journal field CORVANE_CATEGORY.
std::string_view logCategoryName(LogCategory category);

//! Writes one printf-style line to the journal (with the category as a field) and, when
//! standard error is a terminal or CORVANE_LOG_STDERR is set, to standard error as well.
void logMessage(LogCategory category, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void logMessageV(LogCategory category, LogLevel level, const char* format, va_list args);

//! Sees every line as well while set (tests use it to check what was logged). Called on
//! the logging thread; pass an empty function to remove it.
using LogObserver = std::function<void(LogCategory, LogLevel, const std::string& text)>;
void setLogObserver(LogObserver observer);

//! A logger bound to one category, as each area keeps one.
class Logger {
public:
    constexpr explicit Logger(LogCategory category) : category_(category) {}

    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void notice(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void fault(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    LogCategory category_;
};

} // namespace corvane
