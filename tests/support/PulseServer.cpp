/*
 * Runs a private PulseAudio daemon as a child process and drives it from a test. The constructor
 * writes a startup script into a temporary folder, and launch() starts the daemon on it and
 * returns once the server answers. Control requests then go through the pactl program, while audio
 * goes straight into the named pipes behind the pipe sources. kill() and restart() replace the
 * process but keep the folder, the script and the address.
 */
#include "tests/support/PulseServer.h"

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <signal.h>
#include <stdexcept>
#include <unistd.h>

namespace corvane::test {

PulseServer::PulseServer()
{
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "state");
    const auto socket = dir_ / "native";
    address_ = "unix:" + socket.string();
    {
        // The inner scope closes the stream, which flushes the script before launch() has the
        // daemon read it.
        std::ofstream config(dir_ / "server.pa");
        config << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n"
               << "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
               << "load-module module-pipe-source source_name=mic file=" << fifo("mic").string()
               << " format=float32le rate=48000 channels=1 source_properties=device.description=Microphone\n"
               << "load-module module-pipe-source source_name=headset file=" << fifo("headset").string()
               << " format=float32le rate=16000 channels=1"
               << " source_properties=\"device.bus=bluetooth device.description=Headset\"\n"
               << "set-default-sink speakers\n"
               << "set-default-source mic\n";
    }
    // No setenv: other threads of the test program may be reading the environment. The code
    // under test gets `address()`, every child `environment()`.
    launch();
}

// A daemon ended by SIGKILL cannot remove its socket and pipes, so the old ones go before the new
// start. Modules added through loadModule() are not in server.pa: they are gone afterwards, and
// their indexes no longer hold.
void PulseServer::restart()
{
    kill();
    std::filesystem::remove(dir_ / "native");
    for (const char* name : { "mic", "headset" }) {
        std::filesystem::remove(fifo(name));
    }
    launch();
}

void PulseServer::launch()
{
    // Running as root needs --system=false spelled out; the server then only warns.
    process_ = std::make_unique<Subprocess>(Subprocess::Options {
        { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm", "--system=false",
          "--use-pid-file=false", "--log-target=stderr", "-F", (dir_ / "server.pa").string() },
        { { "HOME", (dir_ / "home").string() },
          { "XDG_RUNTIME_DIR", (dir_ / "run").string() },
          { "XDG_CONFIG_HOME", (dir_ / "home").string() },
          { "PULSE_RUNTIME_PATH", (dir_ / "run").string() },
          { "PULSE_STATE_PATH", (dir_ / "state").string() } },
        { "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY" },
        dir_.path() });
    // A daemon that dies early also ends the wait, so a bad script fails at once and not after ten
    // seconds; that is why running() is checked again below.
    const bool up = Subprocess::waitUntil([&] {
        return !process_->running() || Subprocess::run({ "pactl", "info" }, environment()).first == 0;
    }, std::chrono::seconds(10));
    if (!up || !process_->running()) {
        throw std::runtime_error("the audio server did not start: " + process_->errors());
    }
}

PulseServer::~PulseServer()
{
    if (process_) {
        process_->stop(SIGTERM, std::chrono::seconds(3));
    }
}

std::map<std::string, std::string> PulseServer::environment() const
{
    return { { "PULSE_SERVER", address_ } };
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command { "pactl" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto [status, output] = Subprocess::run(command, environment());
    if (status != 0) {
        throw std::runtime_error("pactl failed: " + arguments.front());
    }
    return output;
}

std::uint32_t PulseServer::loadModule(const std::string& name, const std::string& arguments) const
{
    std::vector<std::string> command { "load-module", name };
    if (!arguments.empty()) {
        command.push_back(arguments);
    }
    // pactl prints the new index and a newline; stoul stops at the newline, so "27\n" gives 27.
    // Output that does not start with a number throws.
    return static_cast<std::uint32_t>(std::stoul(pactl(command)));
}

void PulseServer::unloadModule(std::uint32_t index) const
{
    pactl({ "unload-module", std::to_string(index) });
}

std::uint32_t PulseServer::addPipeSource(const std::string& name, unsigned rate, unsigned channels,
                                         const std::string& properties) const
{
    // The name serves both the source and its FIFO, which lets write() find the pipe by source
    // name.
    std::string arguments = "source_name=" + name + " file=" + fifo(name).string() + " format=float32le rate="
        + std::to_string(rate) + " channels=" + std::to_string(channels);
    if (!properties.empty()) {
        arguments += " source_properties=\"" + properties + "\"";
    }
    return loadModule("module-pipe-source", arguments);
}

std::uint32_t PulseServer::addNullSink(const std::string& name) const
{
    return loadModule("module-null-sink", "sink_name=" + name);
}

void PulseServer::setDefaultSource(const std::string& name) const
{
    pactl({ "set-default-source", name });
}

void PulseServer::setDefaultSink(const std::string& name) const
{
    pactl({ "set-default-sink", name });
}

// The samples go out as raw floats without conversion, so they must fit the source's rate and
// channels: 480 samples are 1920 bytes, which is 10 ms for the 48 kHz mic but 30 ms for the 16 kHz
// headset. One call may take just part of the data, hence the loop. A failed write ends it, and
// the caller is not told.
void PulseServer::write(const std::string& source, const std::vector<float>& samples) const
{
    const int fd = ::open(fifo(source).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the pipe source's FIFO");
    }
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written <= 0) {
            break;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

// Dropping the process object makes pid() return -1 and a second kill() do nothing.
void PulseServer::kill()
{
    if (process_) {
        process_->stop(SIGKILL, std::chrono::seconds(3));
        process_.reset();
    }
}

std::vector<float> sine(double hertz, double seconds, unsigned rate, float amplitude)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The phase comes from the index and not from a running sum, so rounding errors do not add
        // up. At 1000 Hz and rate 48000 the first peak is at i = 12.
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
    }
    return samples;
}

} // namespace corvane::test
