/*
 * Starts Xvfb on a display number that looks free and inspects its windows through xdotool. The
 * server counts as ready once its socket exists and its process is still running. The Subprocess
 * member owns the server, so destroying this object stops it.
 */
#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

XvfbServer::XvfbServer() : XvfbServer(std::vector<std::string> { "-screen", "0", "1280x800x24" }) {}

XvfbServer::XvfbServer(std::vector<std::string> screens)
{
    // Eight attempts match the eight numbers uniqueNumber() cycles through. A number with an
    // existing socket uses up an attempt.
    for (int attempt = 0; attempt < 8 && !process_; ++attempt) {
        const int number = uniqueNumber(2000);
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            continue;
        }
        display_ = ":" + std::to_string(number);
        std::vector<std::string> arguments { "Xvfb", display_ };
        arguments.insert(arguments.end(), screens.begin(), screens.end());
        arguments.insert(arguments.end(), { "-nolisten", "tcp", "-noreset" });
        auto process = std::make_unique<Subprocess>(Subprocess::Options { arguments, {}, {}, {} });
        const bool up = Subprocess::waitUntil(
            [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) || !process->running(); },
            std::chrono::seconds(10));
        // The wait also ends when the server exits early, so running() is asked again. A process
        // not kept here is stopped at the end of the iteration.
        if (up && process->running()) {
            process_ = std::move(process);
        }
    }
    if (!process_) {
        throw std::runtime_error("Xvfb did not start");
    }
}

XvfbServer::~XvfbServer() = default;

bool XvfbServer::hasVisibleWindow(const std::string& title) const
{
    const std::map<std::string, std::string> env { { "DISPLAY", display_ } };
    // Every mapped window, then each one's title (some toolkits set only _NET_WM_NAME).
    std::istringstream ids(Subprocess::run({ "xdotool", "search", "--onlyvisible", "--name", ".*" }, env).second);
    for (std::string id; std::getline(ids, id);) {
        auto name = Subprocess::run({ "xdotool", "getwindowname", id }, env).second;
        // xdotool ends the name with a newline, which would defeat the exact comparison below.
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        if (name == title) {
            return true;
        }
    }
    return false;
}

} // namespace corvane::test
