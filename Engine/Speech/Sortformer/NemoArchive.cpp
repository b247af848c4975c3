/*
 * Unpacks a tar archive into a folder in two passes over the same file. checkEntries first reads
 * through the whole archive and throws at the first entry it does not accept, using isContained
 * for the paths. unpack then opens the archive again and writes the entries, relying on that first
 * pass when it joins their names to the folder.
 */
#include "Engine/Speech/Sortformer/NemoArchive.h"

#include "Base/Error.h"
#include "Engine/Speech/Sortformer/CheckpointError.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace corvane::NemoArchive {

namespace fs = std::filesystem;

namespace {

// Frees the reader on every way out, exceptions included.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The reader recognises the compression from the data itself. It only moves forward, so each pass
// needs a new one.
ArchivePtr openArchive(const fs::path& path)
{
    ArchivePtr a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        throw CheckpointError("The model archive " + path.filename().string() + " could not be opened: "
                              + (archive_error_string(a.get()) ? archive_error_string(a.get()) : "unknown error"));
    }
    return a;
}

// libarchive returns null when it has no message, and a std::string must not be built from null.
std::string errorText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

//! Reads every header first, so that an unsafe entry refuses the archive before any file
//! is written.
void checkEntries(const fs::path& path)
{
    auto a = openArchive(path);
    archive_entry* entry = nullptr;
    int entries = 0;
    for (;;) {
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            throw CheckpointError("The model archive " + path.filename().string() + " is damaged: " + errorText(a.get()));
        }
        // An entry without a name becomes an empty string, which isContained refuses.
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (!isContained(name)) {
            throw CheckpointError("The model archive names a file outside its folder: " + name);
        }
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) {
            throw CheckpointError("The model archive holds an entry that is not a file: " + name);
        }
        // A hard link in a tar file can carry the type of a regular file, so the type test above
        // does not catch it.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            throw CheckpointError("The model archive holds a link: " + name);
        }
        // Reading the data to the end finds a truncated archive here too.
        if (archive_read_data_skip(a.get()) != ARCHIVE_OK) {
            throw CheckpointError("The model archive " + path.filename().string() + " is cut short: " + errorText(a.get()));
        }
        ++entries;
    }
    if (entries == 0) {
        throw CheckpointError("The model archive " + path.filename().string() + " is empty.");
    }
}

} // namespace

bool isContained(const std::string& entry)
{
    // A backslash is an ordinary character in a POSIX name and the walk below would not split at
    // it, so names with one are refused outright.
    if (entry.empty() || entry.front() == '/' || entry.find('\0') != std::string::npos || entry.find('\\') != std::string::npos) {
        return false;
    }
    // The depth may return to 0 but not fall below it, at any point of the path: a/../b runs 1, 0,
    // 1 and passes, while a/../../b reaches -1 and is refused.
    int depth = 0;
    for (const auto& part : fs::path(entry)) {
        const auto p = part.string();
        if (p.empty() || p == ".") {
            continue;
        }
        if (p == "..") {
            if (--depth < 0) {
                return false;
            }
            continue;
        }
        ++depth;
    }
    return true;
}

std::vector<fs::path> unpack(const fs::path& path, const fs::path& folder, const std::function<bool()>& cancelled)
{
    // Comes before the folder is created, so a refused archive leaves nothing behind, not even an
    // empty folder.
    checkEntries(path);
    fs::create_directories(folder);
    auto a = openArchive(path);
    std::vector<fs::path> written;
    archive_entry* entry = nullptr;
    std::vector<char> buffer(1 << 20);
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        // Asked once per entry, so a large file is finished before a cancellation takes effect.
        // Files already written stay in the folder.
        if (cancelled && cancelled()) {
            throw Cancelled();
        }
        const fs::path relative = fs::path(archive_entry_pathname(entry)).lexically_normal();
        const fs::path target = folder / relative;
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            fs::create_directories(target);
            continue;
        }
        // An archive need not list a folder before the files in it.
        fs::create_directories(target.parent_path());
        // A file gets its final name only when complete. A failure on the way leaves the
        // .incomplete file, not a shortened one under the real name.
        const fs::path partial = target.string() + ".incomplete";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            if (!out) {
                throw CheckpointError("Could not write " + target.string());
            }
            for (;;) {
                const auto n = archive_read_data(a.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    throw CheckpointError("The model archive is cut short: " + errorText(a.get()));
                }
                if (n == 0) {
                    break;
                }
                out.write(buffer.data(), n);
            }
            // Pushes the buffered bytes out while the stream can still be asked about errors; its
            // destructor would close the file without reporting any.
            out.flush();
            if (!out) {
                throw CheckpointError("Could not write " + target.string() + " (is the disk full?)");
            }
        }
        // The stream is closed by now, as its block has ended. The rename replaces a file of that
        // name left by an earlier unpacking.
        fs::rename(partial, target);
        ::chmod(target.c_str(), 0600);
        written.push_back(relative);
    }
    return written;
}

} // namespace corvane::NemoArchive
