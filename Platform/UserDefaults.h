#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace corvane {

//! The per-user preference store: typed JSON values under string keys in one file in the
//! user's config folder. Every write replaces the file atomically (a temporary file renamed
//! over it). A file that can't be parsed is moved aside, never overwritten, and the store
//! starts empty. Not thread-safe: the settings model uses it from the main thread only.
class UserDefaults {
public:
    //! The store in `file`, read now.
    explicit UserDefaults(std::filesystem::path file);

    //! $XDG_CONFIG_HOME/Corvane/settings.json (else ~/.config/Corvane/settings.json).
    static std::filesystem::path standardFile();

    //! The value under `key`, or nothing when absent.
    std::optional<nlohmann::json> object(const std::string& key) const;
    //! The value as a Boolean, a string, or a list of numbers; nothing when absent or of another type.
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;

    //! Stores `value` under `key` and writes the file.
    void set(const std::string& key, nlohmann::json value);
    //! Removes `key` and writes the file.
    void remove(const std::string& key);

    const std::filesystem::path& file() const { return file_; }
    //! Where an unreadable file was moved at load, if it was.
    const std::optional<std::filesystem::path>& setAside() const { return setAside_; }
    //! True when the last write reached the disk.
    bool lastWriteSucceeded() const { return lastWriteSucceeded_; }

private:
    void load();
    void save();

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::filesystem::path> setAside_;
    bool lastWriteSucceeded_ = true;
    bool loggedWriteFailure_ = false;
};

} // namespace corvane
