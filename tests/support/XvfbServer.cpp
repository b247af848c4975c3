#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <stdexcept>

namespace corvane::test {

XvfbServer::XvfbServer()
{
    for (int attempt = 0; attempt < 8 && !process_; ++attempt) {
        const int number = uniqueNumber(2000);
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            continue;
        }
        display_ = ":" + std::to_string(number);
        auto process = std::make_unique<Subprocess>(Subprocess::Options {
            { "Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset" }, {}, {}, {} });
        const bool up = Subprocess::waitUntil(
            [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) || !process->running(); },
            std::chrono::seconds(10));
        if (up && process->running()) {
            process_ = std::move(process);
        }
    }
    if (!process_) {
        throw std::runtime_error("Xvfb did not start");
    }
}

XvfbServer::~XvfbServer() = default;

std::string XvfbServer::windowTree() const
{
    return Subprocess::run({ "xwininfo", "-root", "-tree" }, { { "DISPLAY", display_ } }).second;
}

} // namespace corvane::test
