/*
 * Maps meeting ids to audio folders and back, and reports what is on disk for them. Nothing is
 * cached: paths are rebuilt from the root and the id, and the file system is asked again. The
 * listing relies on `idFromFolderName` being the exact reverse of `folder`.
 */
#include "Meetings/Files/MeetingFiles.h"

#include <charconv>
#include <string>
#include <sys/statvfs.h>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

fs::path MeetingFiles::folder(std::int64_t meetingID) const
{
    return root_ / std::to_string(meetingID);
}

fs::path MeetingFiles::audioURL(std::int64_t meetingID, MeetingSegmentRecord::Source source) const
{
    return folder(meetingID) / (source == MeetingSegmentRecord::Source::you ? "you.pcm" : "them.pcm");
}

void MeetingFiles::createFolder(std::int64_t meetingID) const
{
    const auto path = folder(meetingID);
    fs::create_directories(path);
    // create_directories leaves an existing folder's mode alone and subjects a new one's to the
    // umask, so the mode is set in a step of its own.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

void MeetingFiles::deleteFolder(std::int64_t meetingID) const
{
    const auto path = folder(meetingID);
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as present; remove_all
    // then removes the link and not its target.
    if (!fs::exists(fs::symlink_status(path, error))) {
        return;
    }
    fs::remove_all(path);
}

bool MeetingFiles::hasFolder(std::int64_t meetingID) const
{
    std::error_code error;
    return fs::exists(fs::symlink_status(folder(meetingID), error));
}

std::optional<std::int64_t> MeetingFiles::idFromFolderName(std::string_view name)
{
    std::int64_t value = 0;
    const auto* end = name.data() + name.size();
    const auto [at, error] = std::from_chars(name.data(), end, value);
    // from_chars stops at the first character that does not fit, so "12x" yields 12 with `at`
    // before `end`; a number too large for 64 bits sets `error`.
    if (error != std::errc() || at != end || name.empty()) {
        return std::nullopt;
    }
    // "007", "-0" or "+8" would name a folder that `folder(id)` never finds again.
    if (std::to_string(value) != name) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::int64_t> MeetingFiles::folderIDs() const
{
    std::vector<std::int64_t> ids;
    std::error_code error;
    fs::directory_iterator entries(root_, error);
    if (error) {
        return ids;
    }
    for (const auto& entry : entries) {
        if (const auto id = idFromFolderName(entry.path().filename().string())) {
            ids.push_back(*id);
        }
    }
    return ids;
}

double MeetingFiles::duration(std::int64_t meetingID) const
{
    std::uintmax_t longest = 0;
    for (const auto source : { MeetingSegmentRecord::Source::you, MeetingSegmentRecord::Source::them }) {
        std::error_code error;
        const auto size = fs::file_size(audioURL(meetingID, source), error);
        if (!error && size > longest) {
            longest = size;
        }
    }
    // Both lanes cover the same stretch of time, so the longer one counts and they are not added:
    // 960,000 and 640,000 bytes give 30 s.
    return double(longest) / 32000.0;
}

std::optional<std::int64_t> MeetingFiles::freeSpace() const
{
    struct statvfs info {};
    if (statvfs(root_.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail counts blocks of f_frsize bytes: 250,000 blocks of 4,096 give 1,024,000,000.
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

} // namespace corvane
