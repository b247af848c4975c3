#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvane::NemoArchive {

//! Unpacks a model archive (a tar file, compressed or not, as model publishers ship them)
//! into `folder`. Only regular files and folders are written, each at its own path inside
//! `folder`; an entry whose path is absolute or steps out of the folder, a link, a device
//! or any other kind of entry refuses the whole archive before anything of it is kept, and
//! so does a damaged or truncated archive. `cancelled` is asked between entries.
//! Returns the relative paths of the files written. Throws `CheckpointError`.
std::vector<std::filesystem::path> unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                          const std::function<bool()>& cancelled = {});

//! Whether `entry` (an archive member's path) names a place inside the folder it is
//! unpacked into: relative, and never above its start.
bool isContained(const std::string& entry);

} // namespace corvane::NemoArchive
