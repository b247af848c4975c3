#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

//! The application folder and the paths below it. Pure value: only `createFolders` and
//! `lockInstance` touch the file system.
class AppPaths {
public:
    //! Root "Corvane" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
    AppPaths();
    //! Root "Corvane" in `base`.
    explicit AppPaths(const std::filesystem::path& base);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path models() const { return root_ / "Models"; }
    std::filesystem::path meetings() const { return root_ / "Meetings"; }
    std::filesystem::path database() const { return root_ / "Corvane.sqlite"; }
    std::filesystem::path lockFile() const { return root_ / "instance.lock"; }

    //! The user's data folder that the default root lives in.
    static std::filesystem::path userDataFolder();

    //! Creates "Models", then "Meetings", with every missing folder above them; the root is
    //! made private to the user (0700), and an existing root that is wider is tightened.
    //! Existing folders are no error. Throws the file system's error at the first failure.
    //! Called before anything else writes below the root.
    void createFolders() const;

    //! Opens (creating, 0600) the lock file and takes an exclusive, non-blocking flock.
    //! The descriptor when the lock is held now; nothing on any failure, with nothing left open.
    std::optional<int> lockInstance() const;

private:
    std::filesystem::path root_;
};

} // namespace corvane
