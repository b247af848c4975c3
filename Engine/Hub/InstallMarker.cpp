/*
 * Marks a repository folder as installed with an empty regular file inside it, so the state is
 * read from the disk on each query and not kept in memory.
 */
#include "Engine/Hub/InstallMarker.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane {

fs::path InstallMarker::path(const fs::path& repositoryFolder)
{
    return repositoryFolder / ".installed";
}

bool InstallMarker::exists(const fs::path& repositoryFolder)
{
    std::error_code error;
    // With the error_code overload, a missing folder or failed lookup gives false instead of an
    // exception.
    return fs::is_regular_file(path(repositoryFolder), error);
}

void InstallMarker::write(const fs::path& repositoryFolder)
{
    const fs::path marker = path(repositoryFolder);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw fs::filesystem_error("Couldn't write the install marker", marker, std::error_code(errno, std::generic_category()));
    }
    const int synced = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int syncError = errno;
    ::close(fd);
    if (synced != 0) {
        throw fs::filesystem_error("Couldn't write the install marker", marker, std::error_code(syncError, std::generic_category()));
    }
}

void InstallMarker::remove(const fs::path& repositoryFolder)
{
    // An absent marker is no error here; other failures throw.
    fs::remove(path(repositoryFolder));
}

} // namespace corvane
