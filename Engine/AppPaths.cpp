/*
 * Works out where the application's data lives, creates the folders there and holds the
 * single-instance lock. The constructors only compute the root; the folders must be created before
 * the lock is taken, since opening the lock file creates no folder.
 */
#include "Engine/AppPaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

fs::path homeFolder()
{
    // An empty HOME counts as unset; the user database comes next.
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/tmp";
}

//! Creates `path` and every missing folder above it; new folders get `mode`.
void makeFolders(const fs::path& path, mode_t mode)
{
    fs::path built;
    for (const auto& part : path) {
        built /= part;
        // EEXIST is expected for the folders already there, but a plain file of that name reports
        // it too, hence the final folder check.
        if (mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
            throw fs::filesystem_error("Couldn't create the folder", built, std::error_code(errno, std::generic_category()));
        }
    }
    if (!fs::is_directory(path)) {
        throw fs::filesystem_error("Not a folder", path, std::make_error_code(std::errc::not_a_directory));
    }
}

//! A root that another program (or an older build) made wider than 0700 is tightened.
void makePrivate(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw fs::filesystem_error("Couldn't read the folder", path, std::error_code(errno, std::generic_category()));
    }
    // Only the owner's bits are kept: 0755 has 055 set for others and becomes 0700, while 0550
    // becomes 0500.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
        throw fs::filesystem_error("Couldn't make the folder private", path,
                                   std::error_code(errno, std::generic_category()));
    }
}

} // namespace

AppPaths::AppPaths() : AppPaths(userDataFolder()) {}

AppPaths::AppPaths(const fs::path& base) : root_(base / "Corvane") {}

fs::path AppPaths::userDataFolder()
{
    // A relative value is ignored, as it would depend on the working directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && fs::path(data).is_absolute()) {
        return data;
    }
    return homeFolder() / ".local" / "share";
}

void AppPaths::createFolders() const
{
    // The root holds the user's dictations and meeting audio: private to the user.
    makeFolders(root_, 0700);
    makePrivate(root_);
    // The root must exist by now, or this call would create it with 0755.
    makeFolders(models(), 0755);
    makeFolders(meetings(), 0700);
}

std::optional<int> AppPaths::lockInstance() const
{
    // Close-on-exec matters because a flock belongs to the open file description: a program
    // started from here would otherwise inherit it and could keep the lock held.
    const int fd = ::open(lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The caller owns the descriptor and must keep it open, as closing it gives up the lock.
    return fd;
}

} // namespace corvane
