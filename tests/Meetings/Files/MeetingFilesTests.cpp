/*
 * Checks how meeting audio is kept on disk and timed. Float samples go through PCMWriter into
 * 16-bit little-endian files and come back through PCMReader, while MeetingFiles manages one
 * folder per meeting id with a file per lane. StreamClock works out how much silence a stream
 * needs when its host time runs ahead of the samples written. The numbers rest on 16,000 samples a
 * second at two bytes each, so one second of a lane is 32,000 bytes.
 */
#include "Meetings/Files/MeetingFiles.h"
#include "Meetings/Files/PCMReader.h"
#include "Meetings/Files/PCMWriter.h"
#include "Meetings/Files/StreamClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;
using Source = MeetingSegmentRecord::Source;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Opening the stream truncates, so the file afterwards holds exactly these bytes, whatever was
// there before.
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Keeps just the permission bits. If stat fails, the zeroed struct gives 0, which matches none of
// the expected modes.
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST(PCMFormat, QuantizesEverySampleIntoTheSymmetricRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Out-of-range input is clamped and NaN lands at the top. Halves round away from zero: 0.5 *
    // 32767 = 16383.5 is stored as 16384. -32768 is not produced, which keeps the range symmetric.
    const std::vector<std::pair<float, std::int16_t>> cases {
        { 1.0F, 32767 }, { 2.0F, 32767 }, { std::nanf(""), 32767 }, { inf, 32767 },
        { -1.0F, -32767 }, { -2.0F, -32767 }, { -inf, -32767 },
        { 0.5F, 16384 }, { -0.5F, -16384 }, { 0.0F, 0 },
    };
    for (const auto& [sample, stored] : cases) {
        EXPECT_EQ(PCMWriter::quantize(sample), stored) << sample;
    }
}

TEST(PCMFormat, WritesLittleEndianAndReadsBackEachValueOver32767)
{
    TempDir dir;
    const auto file = dir / "lane.pcm";
    {
        PCMWriter writer(file);
        writer.write(std::vector<float> { 1.0F, -0.5F, 0.0F });
        writer.close();
    }
    // 1.0 is stored as 32767 = 0x7FFF, so FF comes first; -0.5 is -16384 = 0xC000, so 00 C0.
    EXPECT_EQ(bytesOf(file), (std::vector<std::uint8_t> { 0xFF, 0x7F, 0x00, 0xC0, 0x00, 0x00 }));

    // Foreign bytes: -32768 reads just beyond -1; a trailing odd byte is ignored.
    writeBytes(file, { 0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00, 0x42 });
    const auto samples = PCMReader::read(file);
    ASSERT_EQ(samples.size(), 3U);
    EXPECT_EQ(samples[0], 1.0F);
    EXPECT_EQ(samples[1], -32768.0F / 32767.0F);
    EXPECT_EQ(samples[2], 1.0F / 32767.0F);

    // A single byte is less than one sample and reads as empty, whereas a missing file is an
    // error.
    writeBytes(file, { 0x01 });
    EXPECT_TRUE(PCMReader::read(file).empty());
    EXPECT_THROW(PCMReader::read(dir / "missing.pcm"), std::system_error);
}

TEST(PCMFormat, SynchronisesOncePerSecondOfAudioAndAtClose)
{
    TempDir dir;
    PCMWriter writer(dir / "lane.pcm");
    writer.write(std::vector<float>(10000, 0.1F));
    // 10,000 + 5,999 = 15,999 samples, one short of a second. Silence counts towards the sync like
    // audio does, and the next sample triggers it and resets sinceFlush.
    writer.writeSilence(5999);
    EXPECT_EQ(writer.syncs(), 0);
    EXPECT_EQ(writer.sinceFlush(), 15999);
    writer.write(std::vector<float>(1, 0.1F));
    EXPECT_EQ(writer.syncs(), 1);
    EXPECT_EQ(writer.sinceFlush(), 0);
    EXPECT_EQ(writer.samplesWritten(), 16000);

    // Nothing to write changes nothing.
    writer.writeSilence(0);
    writer.write(std::vector<float> {});
    EXPECT_EQ(writer.samplesWritten(), 16000);

    writer.close();
    // Closing again must be harmless: the two syncs are the one at 16,000 samples and the one from
    // the first close.
    writer.close();
    EXPECT_EQ(writer.syncs(), 2);
    EXPECT_EQ(fs::file_size(dir / "lane.pcm"), 32000U);
}

TEST(PCMFormat, ALongSilenceIsWrittenInBoundedPiecesAndTheFileIsOwnerOnly)
{
    TempDir dir;
    const auto file = dir / "lane.pcm";
    writeBytes(file, { 1, 2, 3 });
    ::chmod(file.c_str(), 0644);
    PCMWriter writer(file); // replaces the old file and its mode
    EXPECT_EQ(modeOf(file), 0600U);
    // One call crosses the one-second mark five times and syncs at each, leaving 3 samples over.
    // The file then holds 80,003 * 2 = 160,006 bytes.
    writer.writeSilence(16000 * 5 + 3);
    EXPECT_EQ(writer.samplesWritten(), 80003);
    EXPECT_EQ(writer.syncs(), 5);
    writer.close();
    EXPECT_EQ(fs::file_size(file), 160006U);
}

TEST(PCMFormat, AFailedWriteThrowsAndCountsNothingOfIt)
{
    TempDir dir;
    PCMWriter writer(dir / "lane.pcm");
    writer.write(std::vector<float>(100, 0.2F));
    // A file size limit fails the write as a full disk would (EFBIG instead of ENOSPC).
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ would end the process by default, so it has to be ignored for the write to return an
    // error. Limit and signal handler apply to the whole process and are put back right after the
    // failing write.
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // The file already holds 200 bytes and the next write wants 200 more, so a limit of 300 lets
    // half of it through before the failure.
    small.rlim_cur = 300;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(writer.write(std::vector<float>(100, 0.2F)), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(writer.samplesWritten(), 100);
    EXPECT_EQ(writer.sinceFlush(), 100);
    writer.close();
    EXPECT_EQ(fs::file_size(dir / "lane.pcm"), 200U); // the partial append was cut off again
}

TEST(MeetingFiles, ListsOnlyFoldersNamedByAnIdInItsCanonicalForm)
{
    TempDir dir;
    MeetingFiles files(dir.path());
    for (const auto* name : { "7", "+8", "-9", "x1", "007", "12abc", "-0" }) {
        fs::create_directory(dir / name);
    }
    writeBytes(dir / "10.pcm", { 0 });
    auto ids = files.folderIDs();
    // Sorted because the test relies on no particular listing order.
    std::sort(ids.begin(), ids.end());
    // "+8" and "007" would be listed as 8 and 7, whose folders "8" and "7" are other ones.
    EXPECT_EQ(ids, (std::vector<std::int64_t> { -9, 7 }));
    EXPECT_TRUE(MeetingFiles(dir / "absent").folderIDs().empty());
    // The largest 64-bit id is accepted; one more overflows and gives no id instead of a wrapped
    // one.
    EXPECT_EQ(MeetingFiles::idFromFolderName("9223372036854775807"), 9223372036854775807LL);
    EXPECT_EQ(MeetingFiles::idFromFolderName("9223372036854775808"), std::nullopt);
}

TEST(MeetingFiles, MakesOwnerOnlyFoldersMeasuresAndDeletesThem)
{
    TempDir dir;
    MeetingFiles files(dir / "Meetings");
    files.createFolder(42);
    EXPECT_EQ(modeOf(dir / "Meetings" / "42"), 0700U);
    ::chmod((dir / "Meetings" / "42").c_str(), 0755);
    files.createFolder(42); // an existing folder is tightened too
    EXPECT_EQ(modeOf(dir / "Meetings" / "42"), 0700U);
    EXPECT_EQ(files.audioURL(42, Source::them), dir / "Meetings" / "42" / "them.pcm");

    EXPECT_EQ(files.duration(42), 0.0);
    // 64,000 bytes / 2 / 16,000 = 2 s. The 1 s "them" lane added next leaves this unchanged,
    // because the longer lane decides.
    writeBytes(files.audioURL(42, Source::you), std::vector<std::uint8_t>(64000));
    EXPECT_EQ(files.duration(42), 2.0);
    writeBytes(files.audioURL(42, Source::them), std::vector<std::uint8_t>(32000));
    EXPECT_EQ(files.duration(42), 2.0);

    EXPECT_TRUE(files.hasFolder(42));
    files.deleteFolder(42);
    EXPECT_FALSE(files.hasFolder(42));
    EXPECT_NO_THROW(files.deleteFolder(42));

    const auto free = files.freeSpace();
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0);
    EXPECT_EQ(MeetingFiles(dir / "absent").freeSpace(), std::nullopt);
}

TEST(StreamClock, FillsOnlyGapsLongerThanATenthOfASecond)
{
    // The clock starts at 0 and runs at 24,000,000 ticks a second, so host time 48,000,000 is 2 s,
    // or 32,000 samples due. With 30,399 written the gap is 1,601 and is filled whole; exactly
    // 1,600 is still tolerated.
    const StreamClock clock { 0, 24'000'000.0 };
    struct Case {
        std::uint64_t hostTime;
        std::int64_t written;
        std::int64_t gap;
    };
    const std::vector<Case> cases {
        { 48'000'000, 30'400, 0 }, // 1,600 behind
        { 48'000'000, 30'399, 1'601 },
        { 48'000'000, 40'000, 0 }, // the writer ahead of the clock
        { 0, 0, 0 }, // at the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clock.gap(c.hostTime, c.written), c.gap) << c.hostTime << " " << c.written;
    }
    // Before the start host time: no fill.
    EXPECT_EQ((StreamClock { 1'000'000'000, 1e9 }.gap(500, 0)), 0);
}
