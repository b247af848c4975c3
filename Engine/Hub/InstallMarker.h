#pragma once

#include <filesystem>

namespace corvane {

//! The empty ".installed" file that an adapter writes into a repository folder once a
//! download is complete and checked. Its absence means "not installed" whatever else the
//! folder holds; the folder, file names and marker stay as they are so that existing
//! downloads remain valid.
struct InstallMarker {
    //! `repositoryFolder`/.installed
    static std::filesystem::path path(const std::filesystem::path& repositoryFolder);
    static bool exists(const std::filesystem::path& repositoryFolder);
    //! Writes the empty marker; throws std::filesystem::filesystem_error when it cannot.
    static void write(const std::filesystem::path& repositoryFolder);
    //! Removes the marker when present (before a folder is changed again).
    static void remove(const std::filesystem::path& repositoryFolder);
};

} // namespace corvane
