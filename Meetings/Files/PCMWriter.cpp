/*
 * Turns float samples into the bytes of a lane file and controls when they reach the disk. Samples
 * and silence are both prepared in `buffer_` and go through `append`, which writes, counts and
 * decides when to synchronise. The object owns its descriptor, and `fd_` is -1 once it has given
 * it up. Callers need `close` to get the last samples synchronised, since the destructor does not
 * do it.
 */
#include "Meetings/Files/PCMWriter.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PCMWriter::PCMWriter(const std::filesystem::path& path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throwErrno("creating the audio file");
    }
    // An existing file keeps its old mode through O_CREAT; the audio is the user's alone.
    if (::fchmod(fd_, 0600) != 0) {
        // Kept before close can overwrite errno.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(error, std::generic_category(), "setting the audio file's mode");
    }
}

PCMWriter::~PCMWriter()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::int16_t PCMWriter::quantize(float sample)
{
    // NaN compares false with everything, so the negated test sends it here as well.
    if (!(sample < 1.0F)) {
        return 32767;
    }
    // The lower limit maps to -32767, so -32768 is never produced. A sample of -0.5 scales to
    // -16383.5 and is stored as -16384.
    const double scaled = double(std::max(sample, -1.0F)) * 32767.0;
    return std::int16_t(std::lround(scaled));
}

void PCMWriter::write(std::span<const float> samples)
{
    if (samples.empty()) {
        return;
    }
    buffer_.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = std::uint16_t(quantize(samples[i]));
        buffer_[2 * i] = std::uint8_t(value & 0xFF);
        buffer_[2 * i + 1] = std::uint8_t(value >> 8);
    }
    append(buffer_.data(), buffer_.size(), std::int64_t(samples.size()));
}

void PCMWriter::writeSilence(std::int64_t count)
{
    if (count < 1) {
        return;
    }
    // In pieces of one second, so a long gap never needs its whole length in memory.
    buffer_.assign(std::size_t(std::min(count, flushEvery)) * 2, 0);
    // A count of 40,000 goes out as 16,000, 16,000 and 8,000 samples, all from the same zeroed
    // buffer.
    while (count > 0) {
        const auto piece = std::min(count, flushEvery);
        append(buffer_.data(), std::size_t(piece) * 2, piece);
        count -= piece;
    }
}

void PCMWriter::append(const std::uint8_t* bytes, std::size_t size, std::int64_t count)
{
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done` until all of them are
    // in the file.
    while (done < size) {
        const auto wrote = ::write(fd_, bytes + done, size - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            // Counters count whole appends only: cut a partial one back off the file.
            if (done > 0) {
                // With O_APPEND the next write starts at the shortened end, which keeps the file
                // in step with `samplesWritten_`. If the cut fails too, the write's error is still
                // the one thrown.
                const auto end = ::lseek(fd_, 0, SEEK_END);
                [[maybe_unused]] const int cut = end >= 0 ? ::ftruncate(fd_, end - off_t(done)) : -1;
            }
            throw std::system_error(error, std::generic_category(), "writing the audio file");
        }
        done += std::size_t(wrote);
    }
    samplesWritten_ += count;
    sinceFlush_ += count;
    // Tested once per append, so a single write of 40,000 samples is synchronised once. When
    // `sync` throws, the samples are already counted and `sinceFlush_` keeps its value, so the
    // next append tries again.
    if (sinceFlush_ >= flushEvery) {
        sync();
        sinceFlush_ = 0;
    }
}

void PCMWriter::sync()
{
    if (::fsync(fd_) != 0) {
        throwErrno("synchronising the audio file");
    }
    syncs_ += 1;
}

void PCMWriter::close()
{
    if (closed_) {
        return;
    }
    // The state changes before anything can fail, so a second call does nothing and the destructor
    // can't close the descriptor again.
    closed_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "synchronising the audio file");
    }
    syncs_ += 1;
    if (::close(fd) != 0) {
        throwErrno("closing the audio file");
    }
}

} // namespace corvane
