#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace corvane {

//! Appends 16 kHz mono audio to one lane file (headerless signed 16-bit little-endian) and
//! synchronises it to disk once per 16,000 samples and at close, so a crash loses at most
//! the last second. Used only from the recorder's actor: no lock.
class PCMWriter {
public:
    //! Creates (or empties) the file with mode 0600 and opens it. Throws
    //! `std::system_error` with the errno of the failing call.
    explicit PCMWriter(const std::filesystem::path& path);
    //! Closes the descriptor without synchronising when `close` was not called.
    ~PCMWriter();
    PCMWriter(const PCMWriter&) = delete;
    PCMWriter& operator=(const PCMWriter&) = delete;

    //! Converts and appends samples; nothing for none. Throws on a write or sync failure.
    void write(std::span<const float> samples);
    //! Appends `count` zero samples; nothing when count < 1. Throws like `write`.
    void writeSilence(std::int64_t count);
    //! Synchronises and closes, once; the first failure is thrown.
    void close();

    bool closed() const { return closed_; }
    //! Every sample appended so far, gap fills included.
    std::int64_t samplesWritten() const { return samplesWritten_; }
    //! Samples appended since the last synchronisation.
    std::int64_t sinceFlush() const { return sinceFlush_; }
    //! How many times the file has been synchronised (appends and close).
    std::int64_t syncs() const { return syncs_; }

    //! The stored value of one sample: max(x, -1) × 32767 rounded half away from zero;
    //! 1 or more, and NaN, give 32767.
    static std::int16_t quantize(float sample);

    //! Samples per synchronisation: one second of audio.
    static constexpr std::int64_t flushEvery = 16000;

private:
    void append(const std::uint8_t* bytes, std::size_t size, std::int64_t count);
    void sync();

    int fd_ = -1;
    std::int64_t sinceFlush_ = 0;
    bool closed_ = false;
    std::int64_t samplesWritten_ = 0;
    std::int64_t syncs_ = 0;
    std::vector<std::uint8_t> buffer_; //!< reused conversion buffer
};

} // namespace corvane
