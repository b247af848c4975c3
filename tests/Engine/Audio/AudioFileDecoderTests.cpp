/*
 * Checks that media files decode to mono samples at 16 kHz and that other input ends in the right
 * AudioError code. Most inputs are made on the spot by the ffmpeg program, which must be
 * installed, from synthetic sources of known length; the expected size is then seconds times
 * 16000, with some slack. `tone` builds on `ffmpeg`, `text` writes small files by hand, and
 * `failure` turns a thrown error into a code to compare. All of them write into the fixture's
 * temporary folder.
 */
#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioFileDecoder.h"
#include "tests/support/AwaitResult.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

struct AudioFileDecoderTest : ::testing::Test {
    TempDir dir;

    // The output path goes last because ffmpeg applies the options before it to that file. If the
    // command fails, the test is marked failed but the path is still returned.
    std::filesystem::path ffmpeg(const std::string& name, std::vector<std::string> arguments)
    {
        const auto out = dir / name;
        std::vector<std::string> command { "ffmpeg", "-hide_banner", "-loglevel", "error", "-y" };
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back(out.string());
        EXPECT_EQ(Subprocess::run(command).first, 0) << name;
        return out;
    }
    // The sine source is mono, so `channels` 2 puts the same signal on both sides. The codec
    // options follow the input and therefore apply to the output.
    std::filesystem::path tone(const std::string& name, double seconds, int rate, int channels,
                               std::vector<std::string> codec = {})
    {
        std::vector<std::string> arguments { "-f", "lavfi", "-i",
                                             "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration="
                                                 + std::to_string(seconds),
                                             "-ac", std::to_string(channels) };
        arguments.insert(arguments.end(), codec.begin(), codec.end());
        return ffmpeg(name, arguments);
    }
    std::filesystem::path text(const std::string& name, const std::string& content)
    {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is handed out.
        std::ofstream(dir / name) << content;
        return dir / name;
    }
    static AudioError::Code failure(const std::filesystem::path& file)
    {
        try {
            AudioFileDecoder::decodeFile(file);
        } catch (const AudioError& error) {
            return error.code();
        }
        ADD_FAILURE() << file << " decoded";
        // No test here expects this code, so the caller's comparison fails as well when a file
        // decodes against expectation.
        return AudioError::Code::microphoneUnavailable;
    }
};

} // namespace

TEST_F(AudioFileDecoderTest, AStereoFileOfTwoSecondsGivesAboutThirtyTwoThousandMonoSamples)
{
    const auto file = tone("tone.wav", 2, 44100, 2);
    const auto samples = awaitResult(AudioFileDecoder::decode(file));
    // Two seconds at 16000 samples each, whatever the input rate; 50 samples are about 3 ms of
    // slack for the resampler's edges.
    EXPECT_NEAR(double(samples.size()), 32000, 50);
    double sum = 0;
    for (float s : samples) {
        sum += double(s) * s;
    }
    // lavfi's sine has amplitude 1/8; both channels carry it, so the mix keeps it.
    EXPECT_NEAR(std::sqrt(sum / double(samples.size())), 0.125 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioFileDecoderTest, DecodesCompressedAudioAndTheSoundOfAVideo)
{
    const struct {
        std::string name;
        std::vector<std::string> arguments;
    } cases[] = {
        { "tone.mp3", {} },
        { "tone.m4a", { "-c:a", "aac" } },
        { "tone.flac", {} },
        { "tone.ogg", { "-c:a", "flac" } },
    };
    for (const auto& c : cases) {
        const auto file = tone(c.name, 1, 48000, 2, c.arguments);
        // 800 samples are 50 ms, room for the padding that lossy encoders add and for whole codec
        // frames.
        EXPECT_NEAR(double(AudioFileDecoder::decodeFile(file).size()), 16000, 800) << c.name;
    }
    // Quiet, then loud: FFmpeg estimates these lengths from the first frames' bitrate, here
    // several times the real 6 s, and the decoder must not call them cut off.
    const struct {
        std::string name;
        std::vector<std::string> codec;
    } estimated[] = {
        { "vbr-without-header.mp3", { "-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0" } },
        { "raw.aac", { "-c:a", "aac" } },
    };
    for (const auto& c : estimated) {
        // Input 0 is 4 s of silence and input 1 is 2 s of noise. The filter joins their audio
        // without video, giving the 6 s that are checked below as 96000 samples.
        std::vector<std::string> arguments { "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=4", "-f", "lavfi", "-i",
                                             "anoisesrc=d=2:r=48000:a=0.8", "-filter_complex",
                                             "[0][1]concat=n=2:v=0:a=1" };
        arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
        const auto file = ffmpeg(c.name, arguments);
        EXPECT_NEAR(double(AudioFileDecoder::decodeFile(file).size()), 6 * 16000, 1600) << c.name;
    }
    const auto video = ffmpeg("talk.mp4", { "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi",
                                            "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-shortest" });
    EXPECT_NEAR(double(AudioFileDecoder::decodeFile(video).size()), 16000, 800);
}

TEST_F(AudioFileDecoderTest, TakesTheFirstOfTwoAudioTracks)
{
    // The lengths tell the tracks apart: about 16000 samples for the first, 48000 for the second
    // and 64000 if both were joined.
    const auto file = ffmpeg("two.mkv", { "-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                                          "sine=duration=3", "-map", "0:a", "-map", "1:a", "-c:a", "flac" });
    EXPECT_NEAR(double(AudioFileDecoder::decodeFile(file).size()), 16000, 400);
}

TEST_F(AudioFileDecoderTest, AVideoWithoutSoundHasNoAudioTrack)
{
    // The container itself is sound, so a video without audio has its own code and is not reported
    // as unreadable.
    const auto video = ffmpeg("screen.mp4", { "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v", "mpeg4" });
    EXPECT_EQ(failure(video), AudioError::Code::noAudioTrack);
}

TEST_F(AudioFileDecoderTest, BrokenOrMissingFilesAreUnreadable)
{
    // Halving leaves the header intact, so it still promises more audio than follows. The decoder
    // has to report that rather than return the part it could read.
    auto cut = [&](const std::filesystem::path& file) {
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
        return file;
    };
    // A plain open of a FIFO for reading waits for a writer, and none ever comes here. The decoder
    // must turn it away without that wait, or the test would hang.
    const auto fifo = dir / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path cases[] = {
        text("notes.wav", "These are my notes, not a recording.\n"),
        text("empty.mp3", ""),
        cut(tone("half.wav", 2, 44100, 2)),
        cut(tone("half.flac", 4, 44100, 2)),
        dir / "missing.wav",
        dir.path(),
        fifo,
    };
    for (const auto& file : cases) {
        EXPECT_EQ(failure(file), AudioError::Code::unreadable) << file;
    }
}

TEST_F(AudioFileDecoderTest, RefusesFilesThatPointAtOtherFiles)
{
    // Each of these would make the decoder read a file the user did not drop.
    const auto secret = tone("secret.wav", 1, 16000, 1);
    // The first two lists name a file that exists and decodes, so the failure comes from refusing
    // the reference and not from a missing target. The last one describes a network stream.
    const std::filesystem::path cases[] = {
        text("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + secret.string() + "\n#EXT-X-ENDLIST\n"),
        text("list.ffconcat", "ffconcat version 1.0\nfile '" + secret.string() + "'\n"),
        text("session.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"),
    };
    for (const auto& file : cases) {
        EXPECT_EQ(failure(file), AudioError::Code::unreadable) << file;
    }
    // A name that looks like a protocol is only a name.
    const auto odd = dir / "concat:secret.wav";
    // FFmpeg takes a prefix such as `concat:` for a protocol, so the decoder must pass the path in
    // a form that cannot be read as one. The copy holds the same 1 s of tone, hence 16000 samples.
    std::filesystem::copy_file(secret, odd);
    EXPECT_NEAR(double(AudioFileDecoder::decodeFile(odd).size()), 16000, 50);
}
