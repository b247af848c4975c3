#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

//! True while `pid` is a live process (a zombie waiting for its reaper counts as gone).
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    if (!(stat >> skip)) {
        return false;
    }
    // The command is in parentheses and may hold spaces: the state follows the last ')'.
    std::string rest((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = rest.rfind(')');
    state = close == std::string::npos ? "" : rest.substr(close + 2, 1);
    return !state.empty() && state != "Z" && state != "X";
}

} // namespace

// A fixture's daemon often starts helpers of its own: stopping it must not leave them behind.
TEST(Subprocess, StopEndsWhatTheChildStartedToo)
{
    Subprocess shell({ { "sh", "-c", "sleep 300 & echo $!; wait" }, {}, {}, {} });
    ASSERT_TRUE(Subprocess::waitUntil([&] { return shell.output().find('\n') != std::string::npos; }, 5s));
    const pid_t helper = std::stoi(shell.output());
    ASSERT_TRUE(alive(helper));
    shell.stop();
    EXPECT_TRUE(Subprocess::waitUntil([&] { return !alive(helper); }, 5s)) << "the helper outlived its parent";
}
