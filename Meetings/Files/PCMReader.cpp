/*
 * Loads a lane file into memory in blocks of 64 KiB, then turns each byte pair into a float,
 * reversing the scaling that PCMWriter applies.
 */
#include "Meetings/Files/PCMReader.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane {

std::vector<float> PCMReader::read(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "opening the audio file");
    }
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    // The size only saves reallocations; the loop below reads to the end of the file whatever
    // fstat said.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.reserve(std::size_t(info.st_size));
    }
    std::uint8_t block[1 << 16];
    while (true) {
        const auto got = ::read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "reading the audio file");
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(fd);
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast to int16_t restores the sign: bytes 01 80 make 0x8001, which becomes -32767 and
        // so -1.0.
        const auto value = std::int16_t(std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        samples[i] = float(value) / 32767.0F;
    }
    return samples;
}

} // namespace corvane
