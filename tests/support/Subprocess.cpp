/*
 * Starts a child process in its own group, with its output going to files in a fresh temporary
 * directory, and tracks it until it is reaped. The constructor prepares everything, forks and
 * executes; the waiting methods then poll. status_ stays empty until running() or stop() collects
 * the exit status, which the system hands out once, so later calls answer from the stored value.
 * The destructor stops a child not yet reaped and then deletes the output files.
 */
#include "tests/support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace corvane::test {

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Follows the shell convention for signals: a child ended by SIGKILL (9) gives 137.
int decodeStatus(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

} // namespace

Subprocess::Subprocess(Options options)
{
    char pattern[] = "/tmp/corvane-proc-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp failed");
    }
    outFile_ = std::filesystem::path(pattern) / "stdout";
    errFile_ = std::filesystem::path(pattern) / "stderr";

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    // Removals come before additions, so a name in both lists ends up set.
    for (const auto& name : options.unset) {
        env.erase(name);
    }
    for (const auto& [k, v] : options.environment) {
        env[k] = v;
    }
    // envp and argv hold pointers into these strings and into options.arguments, which must not
    // change before the exec. Building them ahead of the fork keeps allocation out of the child,
    // where a lock held by another thread would never be released.
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) {
        envStrings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : options.arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // A group of its own, so that stopping it reaches whatever it started; and it dies
        // with the test program, even when the test crashes before stopping it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come.
        // A changed parent id reveals that.
        if (getppid() != parent) {
            _exit(125);
        }
        const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        // execvp takes no environment argument, so the child's is put in place first; the PATH
        // search then uses it too.
        environ = envp.data();
        execvp(argv[0], argv.data());
        // Reached only when the exec failed; run() reports this as status 127.
        _exit(127);
    }
}

Subprocess::~Subprocess()
{
    if (pid_ > 0 && !status_) {
        stop(SIGTERM, std::chrono::seconds(3));
    }
    std::error_code error;
    std::filesystem::remove_all(outFile_.parent_path(), error);
}

std::string Subprocess::output() const
{
    return readFile(outFile_);
}

std::string Subprocess::errors() const
{
    return readFile(errFile_);
}

bool Subprocess::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The condition is tested before the deadline, so it is checked at least once even with a
        // zero timeout.
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Subprocess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return errors().find(text) != std::string::npos || output().find(text) != std::string::npos; },
                     timeout);
}

bool Subprocess::running()
{
    if (status_) {
        return false;
    }
    int status = 0;
    // WNOHANG makes this a poll. It also reaps the child when it has ended, so the status must be
    // kept here.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = decodeStatus(status);
        return false;
    }
    return true;
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout)
{
    // running() fills status_ as a side effect; on a timeout it is still empty and is returned so.
    waitUntil([&] { return !running(); }, timeout);
    return status_;
}

int Subprocess::stop(int signal, std::chrono::milliseconds grace)
{
    if (!running()) {
        return *status_;
    }
    // The whole group: helpers the child started (a shell's children, say) end with it.
    ::kill(-pid_, signal);
    if (auto status = wait(grace)) {
        ::kill(-pid_, SIGKILL);
        return *status;
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so this wait may block without a timeout.
    waitpid(pid_, &status, 0);
    status_ = decodeStatus(status);
    return *status_;
}

std::pair<int, std::string> Subprocess::run(const std::vector<std::string>& arguments,
                                            const std::map<std::string, std::string>& environment)
{
    Subprocess process({ arguments, environment, {}, {} });
    auto status = process.wait(std::chrono::minutes(10));
    // A command still running after ten minutes gives -1. The output is read before the destructor
    // of process stops it and deletes the files.
    return { status.value_or(-1), process.output() };
}

int uniqueNumber(int base)
{
    static int counter = 0;
    // Each process id maps to a block of 8 numbers, and calls cycle through it. With base 2000,
    // process 1234 gets 2000 + 34 * 8 = 2272 up to 2279.
    return base + (static_cast<int>(getpid()) % 400) * 8 + (counter++ % 8);
}

} // namespace corvane::test
