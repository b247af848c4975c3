#include "Platform/UserDefaults.h"

#include "Base/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

const Logger logger(LogCategory::app);

fs::path configFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config && fs::path(config).is_absolute()) {
        return config;
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config";
}

std::string timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file))
{
    load();
}

fs::path UserDefaults::standardFile()
{
    return configFolder() / "Corvane" / "settings.json";
}

void UserDefaults::load()
{
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        return; // no file yet: every key is absent
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Keep the unreadable file for the user instead of writing over it.
    auto aside = file_;
    aside += ".unreadable-" + timestamp();
    std::error_code error;
    fs::rename(file_, aside, error);
    if (error) {
        logger.error("The settings file %s can't be read and can't be moved aside (%s); using the defaults",
                     file_.c_str(), error.message().c_str());
        return;
    }
    setAside_ = aside;
    logger.error("The settings file %s can't be read; it was kept as %s and the defaults are used", file_.c_str(),
                 aside.c_str());
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const
{
    auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const
{
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const
{
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

void UserDefaults::set(const std::string& key, nlohmann::json value)
{
    values_[key] = std::move(value);
    save();
}

void UserDefaults::remove(const std::string& key)
{
    values_.erase(key);
    save();
}

void UserDefaults::save()
{
    const auto folder = file_.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    auto temporary = file_;
    temporary += ".tmp-" + std::to_string(::getpid());
    const std::string bytes = values_.dump(2) + "\n";
    bool ok = false;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        ok = ok && ::rename(temporary.c_str(), file_.c_str()) == 0;
        if (!ok) {
            ::unlink(temporary.c_str());
        }
    }
    lastWriteSucceeded_ = ok;
    if (!ok && !loggedWriteFailure_) {
        loggedWriteFailure_ = true; // once per run: a full disk would otherwise flood the log
        logger.error("Saving the settings to %s failed: %s", file_.c_str(), std::strerror(errno));
    }
}

} // namespace corvane
