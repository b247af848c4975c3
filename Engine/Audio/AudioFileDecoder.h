#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <vector>

namespace corvane {

//! Decodes the first audio track of a local audio or video file into 16 kHz mono float.
//! Any file the user drops reaches it, so it opens regular local files only and reads
//! only self-contained media containers: playlists, concatenation lists, image sequences
//! and anything else that would make it open other files or the network are refused.
namespace AudioFileDecoder {

//! The whole track's samples. Throws `AudioError` `noAudioTrack` when the file has no
//! audio, `unreadable` for every other failure (also a file that ends before its
//! declared length); never returns a partial result.
std::vector<float> decodeFile(const std::filesystem::path& file);

//! `decodeFile` as an awaitable; it runs in the caller's task without yielding.
asio::awaitable<std::vector<float>> decode(std::filesystem::path file);

} // namespace AudioFileDecoder

} // namespace corvane
