/*
 * Locates the model cache shared by test runs and fetches repositories into it, one process at a
 * time.
 */
#include "tests/support/TestModels.h"

#include "Engine/Hub/HubClient.h"

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace corvane::test {

std::filesystem::path modelCache()
{
    // A variable that is set but empty counts as unset.
    if (const char* cache = std::getenv("CORVANE_MODEL_CACHE"); cache && *cache) {
        return cache;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".cache" / "corvane-test-models";
}

std::filesystem::path modelFolder(const std::string& repoID, const std::vector<std::string>& patterns)
{
    const auto cache = modelCache();
    // The directory must exist first, since open() creates the lock file but not its parents. If
    // the lock cannot be opened, the download goes ahead without it.
    std::filesystem::create_directories(cache);
    // Tests run in parallel processes: one downloads while the others wait on the lock.
    const int lock = ::open((cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) {
        ::flock(lock, LOCK_EX);
    }
    std::filesystem::path folder;
    try {
        folder = HubClient(cache).snapshot(repoID, "main", patterns);
    } catch (...) {
        // Closing the descriptor releases the lock, so it is done on the failure path as well as
        // below.
        if (lock >= 0) {
            ::close(lock);
        }
        throw;
    }
    if (lock >= 0) {
        ::close(lock);
    }
    return folder;
}

} // namespace corvane::test
