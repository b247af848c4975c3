#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::test {

//! A private audio server for one test: its own runtime folder, home and socket, with
//! - "speakers", a null sink (the default output),
//! - "mic", a pipe source fed from `micFifo()` (48 kHz mono float; the default input),
//! - "headset", a pipe source tagged device.bus=bluetooth (16 kHz mono float).
//! A pipe source with nothing written delivers nothing, as a dead microphone would.
//! Pass `address()` to the code under test and `environment()` to a child that should reach
//! it (the process's own environment is left alone). Stopped when destroyed.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    //! The server address, "unix:" and the socket's path.
    const std::string& address() const { return address_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    //! The environment a child needs to reach this server.
    std::map<std::string, std::string> environment() const;

    //! Runs pactl with these arguments; its standard output. Throws when it fails.
    std::string pactl(const std::vector<std::string>& arguments) const;
    //! Loads a module; its index.
    std::uint32_t loadModule(const std::string& name, const std::string& arguments = {}) const;
    void unloadModule(std::uint32_t index) const;
    //! Adds a pipe source fed from a new FIFO in the server's folder; the module's index.
    std::uint32_t addPipeSource(const std::string& name, unsigned rate, unsigned channels,
                                const std::string& properties = {}) const;
    //! Adds a null sink; the module's index.
    std::uint32_t addNullSink(const std::string& name) const;
    void setDefaultSource(const std::string& name) const;
    void setDefaultSink(const std::string& name) const;

    //! The FIFO behind the pipe source `name`.
    std::filesystem::path fifo(const std::string& name) const { return dir_ / (name + ".fifo"); }
    //! Writes float samples into a pipe source's FIFO (blocks until the server took them).
    void write(const std::string& source, const std::vector<float>& samples) const;

    //! Kills the server at once, as a crash would.
    void kill();
    //! Starts the server again on the same socket, with its first configuration.
    void restart();

private:
    void launch();

    TempDir dir_;
    std::string address_;
    std::unique_ptr<Subprocess> process_;
};

//! `seconds` of a sine at `hertz` and `amplitude`, sampled at `rate`.
std::vector<float> sine(double hertz, double seconds, unsigned rate, float amplitude = 0.5F);

} // namespace corvane::test
