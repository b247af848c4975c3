#pragma once

#include "Engine/Speech/Whisper/WhisperModel.h"

#include <filesystem>
#include <memory>

namespace corvane::test {

//! A folder laid out as WhisperModel expects, whose hub folder for whisper-tiny links to
//! the shared test cache, so that nothing downloads twice. Removed with the object; removing
//! the model deletes only the link, never the cache.
class TinyWhisperFolder {
public:
    TinyWhisperFolder();
    ~TinyWhisperFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

//! The whisper-tiny variant.
inline constexpr const char* tinyVariant = "openai_whisper-tiny";

//! One downloaded and loaded whisper-tiny model per test program.
std::shared_ptr<WhisperModel> sharedTinyWhisper();

} // namespace corvane::test
