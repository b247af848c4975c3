#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::test {

//! A child process started for a test. Its standard output and error go to files so that
//! a test can wait for a line. The child leads a process group of its own and gets SIGKILL
//! when the test program dies. Destroying it kills the group (SIGTERM, then SIGKILL).
class Subprocess {
public:
    struct Options {
        std::vector<std::string> arguments; //!< program first; looked up on PATH
        std::map<std::string, std::string> environment; //!< added to (or replacing) the test's own
        std::vector<std::string> unset; //!< variables removed from the child's environment
        std::filesystem::path workingDirectory;
    };

    explicit Subprocess(Options options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const; //!< everything written to stdout so far
    std::string errors() const; //!< everything written to stderr so far

    //! Waits until `condition` holds, polling every 20 ms; false after `timeout`.
    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    //! Waits until the child's stderr (or stdout) contains `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

    //! True while the child runs.
    bool running();
    //! Sends `signal` to the child's group, then waits for the child to end; its exit status
    //! (or 128+signal). What is left of the group is then killed.
    int stop(int signal = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));
    //! Waits for the child to end by itself; nothing when it is still running at the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    //! Runs a command to its end and returns its exit status and stdout.
    static std::pair<int, std::string> run(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& environment = {});

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path outFile_;
    std::filesystem::path errFile_;
};

//! A free port-like number: a display number for X, unique per process and call.
int uniqueNumber(int base);

} // namespace corvane::test
