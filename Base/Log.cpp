/*
 * Formats a printf-style line and sends it to the journal, then to standard error where enabled,
 * then to the observer if one is set. `logMessage` and the `Logger` methods only wrap their
 * arguments in a va_list; `logMessageV` does the work for both. All three outputs get the same
 * formatted text, on the calling thread.
 */
#include "Base/Log.h"

#include <systemd/sd-journal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace corvane {

namespace {

int priorityOf(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
    }
    return "info";
}

bool toStderr()
{
    // Decided once, at the first line logged; changing the environment or redirecting later has no
    // effect.
    static const bool value = isatty(STDERR_FILENO) || std::getenv("CORVANE_LOG_STDERR") != nullptr;
    return value;
}

std::mutex observerLock;
LogObserver observer; //!< guarded by observerLock

void notifyObserver(LogCategory category, LogLevel level, const std::string& text)
{
    // Held during the call, so after `setLogObserver` returns the old observer is no longer
    // running. The mutex is not recursive: an observer must not log or replace itself.
    std::lock_guard guard(observerLock);
    if (observer) {
        observer(category, level, text);
    }
}

} // namespace

void setLogObserver(LogObserver newObserver)
{
    std::lock_guard guard(observerLock);
    observer = std::move(newObserver);
}

std::string_view logCategoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::app: return "app";
    case LogCategory::audio: return "audio";
    case LogCategory::dictation: return "dictation";
    case LogCategory::hotkey: return "hotkey";
    case LogCategory::meetings: return "meetings";
    case LogCategory::files: return "files";
    }
    return "app";
}

void logMessageV(LogCategory category, LogLevel level, const char* format, va_list args)
{
    va_list copy;
    // The measuring pass uses up its va_list, so it gets a copy and leaves `args` for the writing
    // pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // "%d ms" with 42 measures 5: the string holds 5 characters and the second pass is given 6,
    // with the terminator. An empty or failed format gives an empty line, which is still sent.
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    const std::string name(logCategoryName(category));
    // The list of fields and their arguments ends at nullptr; passing the text through %s keeps
    // percent signs in it from being read as formats.
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", priorityOf(level), "SYSLOG_IDENTIFIER=corvane",
                    "CORVANE_SUBSYSTEM=com.tessfield.corvane", "CORVANE_CATEGORY=%s", name.c_str(), nullptr);
    if (toStderr()) {
        static std::mutex lock;
        std::lock_guard guard(lock);
        std::fprintf(stderr, "corvane[%s] %s: %s\n", name.c_str(), levelName(level), text.c_str());
        std::fflush(stderr);
    }
    notifyObserver(category, level, text);
}

void logMessage(LogCategory category, LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logMessageV(category, level, format, args);
    va_end(args);
}

// Variadic arguments cannot be passed on as such, so each method builds a va_list and adds its own
// category.
#define CORVANE_LOGGER_LEVEL(method, level)                                                                            \
    void Logger::method(const char* format, ...) const                                                                \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logMessageV(category_, level, format, args);                                                                   \
        va_end(args);                                                                                                  \
    }

CORVANE_LOGGER_LEVEL(debug, LogLevel::debug)
CORVANE_LOGGER_LEVEL(info, LogLevel::info)
CORVANE_LOGGER_LEVEL(notice, LogLevel::notice)
CORVANE_LOGGER_LEVEL(error, LogLevel::error)
CORVANE_LOGGER_LEVEL(fault, LogLevel::fault)

#undef CORVANE_LOGGER_LEVEL

} // namespace corvane
