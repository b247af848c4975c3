#pragma once

#include "Storage/Records/MeetingSegmentRecord.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

//! The meetings' audio folders under the "Meetings" root: one folder per meeting, named by
//! its row id in canonical decimal, holding "you.pcm" and "them.pcm". A plain value; every
//! operation is a blocking file-system call on the calling thread.
class MeetingFiles {
public:
    explicit MeetingFiles(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    //! root / id / "you.pcm" or "them.pcm".
    std::filesystem::path audioURL(std::int64_t meetingID, MeetingSegmentRecord::Source source) const;
    std::filesystem::path folder(std::int64_t meetingID) const;
    //! Makes the meeting's folder (and missing parents) with mode 0700; also fixes the mode
    //! of a folder that already existed. Throws `std::filesystem::filesystem_error`.
    void createFolder(std::int64_t meetingID) const;
    //! Removes the folder with its contents when anything exists there; throws on failure.
    void deleteFolder(std::int64_t meetingID) const;
    //! Whether anything exists at root / id.
    bool hasFolder(std::int64_t meetingID) const;
    //! The ids of the meetings that have a folder, in listing order; empty when the root
    //! can't be listed. Only names that are the canonical form of an id count ("42", "-9";
    //! not "+8", "007" or "x1"), so every listed id's folder is the one `folder(id)` names.
    std::vector<std::int64_t> folderIDs() const;
    //! The recorded length in seconds: the larger lane file's bytes / 32,000; an unreadable
    //! or missing file counts 0.
    double duration(std::int64_t meetingID) const;
    //! Bytes available to an unprivileged writer on the root's volume (statvfs), or none.
    std::optional<std::int64_t> freeSpace() const;

    //! The id a folder name stands for, when it is one's canonical decimal form.
    static std::optional<std::int64_t> idFromFolderName(std::string_view name);

private:
    std::filesystem::path root_;
};

} // namespace corvane
