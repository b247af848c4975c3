/*
 * Checks where the data folder lies, that its folders are created for the owner alone, and that
 * the instance lock has one holder at a time. The tests work on real temporary directories and
 * read the permission bits back with `stat`. The lock is also tried from forked children, since
 * its effect on another process can only be seen from there: `inChild` brings a yes or no back as
 * an exit code, and a longer-lived holder is steered through two pipes.
 */
#include "Engine/AppPaths.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Keeps the nine rwx bits, so results compare with literals such as 0700. The zeroed struct makes
// a path that cannot be read come out as 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

//! Runs `body` in a forked child and returns its exit code.
template <class Body>
int inChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // `_exit` skips static destructors and exit handlers, and the parent's locals are not
        // unwound, so the child cannot delete the parent's temporary folder. The exit code carries
        // eight bits, enough for the 0 or 1 used here.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
}

} // namespace

TEST(AppPaths, LaysOutTheFolderUnderItsBase)
{
    AppPaths paths(fs::path("/base"));
    EXPECT_EQ(paths.root(), fs::path("/base/Corvane"));
    EXPECT_EQ(paths.models(), fs::path("/base/Corvane/Models"));
    EXPECT_EQ(paths.meetings(), fs::path("/base/Corvane/Meetings"));
    EXPECT_EQ(paths.database(), fs::path("/base/Corvane/Corvane.sqlite"));
}

TEST(AppPaths, DefaultRootFollowsXdgDataHome)
{
    test::TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(AppPaths().root(), dir.path() / "Corvane");
    // A relative value counts as unset, so the default below the home folder applies.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(AppPaths().root(), fs::path(getenv("HOME")) / ".local/share/Corvane");
    unsetenv("XDG_DATA_HOME");
}

TEST(AppPaths, CreatesPrivateFoldersAndIsIdempotent)
{
    test::TempDir dir;
    AppPaths paths(dir / "deep" / "base");
    paths.createFolders();
    EXPECT_TRUE(fs::is_directory(paths.models()));
    EXPECT_TRUE(fs::is_directory(paths.meetings()));
    EXPECT_EQ(modeOf(paths.root()), 0700u);
    EXPECT_EQ(modeOf(paths.meetings()), 0700u);
    // The marker shows that a second call keeps what is in the folders instead of making them
    // anew.
    std::ofstream(paths.models() / "keep") << "x";
    EXPECT_NO_THROW(paths.createFolders());
    EXPECT_TRUE(fs::exists(paths.models() / "keep"));
}

TEST(AppPaths, AnExistingRootWiderThanPrivateIsTightened)
{
    test::TempDir dir;
    AppPaths paths(dir.path());
    fs::create_directories(paths.root()); // as a database opened first would leave it: 0755
    // Set explicitly, because the mode `create_directories` leaves depends on the umask of whoever
    // runs the test.
    fs::permissions(paths.root(), fs::perms(0755));
    std::ofstream(paths.root() / "Corvane.sqlite") << "x";
    paths.createFolders();
    EXPECT_EQ(modeOf(paths.root()), 0700u);
    EXPECT_TRUE(fs::exists(paths.root() / "Corvane.sqlite"));
}

TEST(AppPaths, UnwritableBaseThrowsAndTheLockQuietlyFails)
{
    // A file where the folder should be fails for every user, root included.
    test::TempDir dir;
    std::ofstream(dir / "blocker") << "not a folder";
    AppPaths paths(dir / "blocker");
    EXPECT_THROW(paths.createFolders(), fs::filesystem_error);
    EXPECT_FALSE(paths.lockInstance().has_value());
}

TEST(AppPaths, InstanceLockIsHeldByOneProcessUntilItExits)
{
    test::TempDir dir;
    AppPaths paths(dir.path());
    paths.createFolders();

    // One pipe for each direction, opened before the fork so that both processes inherit them.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // The result is dropped at once, yet the lock stays: it hangs on an open descriptor that
        // destroying the temporary does not close. Only the child's exit frees it.
        char byte = paths.lockInstance() ? 'y' : 'n';
        (void)!write(fromChild[1], &byte, 1);
        (void)!read(toChild[0], &byte, 1); // hold until told to exit
        _exit(0);
    }
    char answer = 0;
    // Blocks until the child has tried the lock, so the attempt below is certain to come second.
    ASSERT_EQ(read(fromChild[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    EXPECT_EQ(inChild([&] { return paths.lockInstance() ? 1 : 0; }), 0) << "a second process must not get the lock";
    EXPECT_EQ(modeOf(paths.lockFile()), 0600u);

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    // Reaping the holder first makes sure its descriptors are closed before the lock is tried
    // again.
    waitpid(holder, &status, 0);
    EXPECT_EQ(inChild([&] { return paths.lockInstance() ? 1 : 0; }), 1) << "the lock is free once the holder exits";

    // In one process: the second ask is refused and the first lock stays.
    auto first = paths.lockInstance();
    ASSERT_TRUE(first);
    EXPECT_FALSE(paths.lockInstance());
    // Some kinds of file lock vanish when the process closes any descriptor of the file. Asking
    // from a child shows that the refused attempt above did not release the first lock that way.
    EXPECT_EQ(inChild([&] { return paths.lockInstance() ? 1 : 0; }), 0);
    close(*first);
    for (int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] }) {
        close(fd);
    }
}
