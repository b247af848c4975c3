#pragma once

#include <filesystem>
#include <vector>

namespace corvane {

//! Reads a whole lane file (headerless signed 16-bit little-endian mono) as float samples,
//! each value / 32767; a trailing odd byte is ignored.
struct PCMReader {
    //! Throws `std::system_error` when the file can't be read.
    static std::vector<float> read(const std::filesystem::path& path);
};

} // namespace corvane
