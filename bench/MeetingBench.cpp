// Recording a meeting: CPU per second of meeting for both lanes, and memory over a
// 60-minute meeting. Both lanes are fed 10 ms chunks of speech-like signal with their host
// times, one simulated second at a time, through the real recorder (files, gap table,
// call-audio check, stall checks, the live pipeline's feed). The reference in the same run
// is the least any recorder must do: the same bytes appended to two files with one fsync
// per second per lane. Capture itself (conversion to 16 kHz) is AudioBench's.
#include "Base/Clock.h"
#include "Meetings/Recorder/MeetingRecorder.h"
#include "Storage/AppDatabase.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace corvane;
using Source = MeetingSegmentRecord::Source;

namespace {

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

template <class T>
T wait(asio::awaitable<T> operation)
{
    return asio::co_spawn(backgroundExecutor(), std::move(operation), asio::use_future).get();
}

//! A stream the bench drives as a capture thread would.
class DrivenStream : public AudioStreaming {
public:
    asio::awaitable<void> start(ChunkCallback onChunk, LevelCallback onLevel, InterruptionCallback) override
    {
        onChunk_ = std::move(onChunk);
        onLevel_ = std::move(onLevel);
        co_return;
    }
    asio::awaitable<void> stopStreaming() override { co_return; }
    void deliver(const std::vector<float>& samples, std::uint64_t hostTime)
    {
        onChunk_(AudioChunk { samples, hostTime });
        onLevel_(0.2F);
    }

private:
    ChunkCallback onChunk_;
    LevelCallback onLevel_;
};

std::vector<float> speechLike(std::size_t count, double hertz)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double envelope = 0.5 + 0.5 * std::sin(double(i) / 16000.0 * 2 * M_PI * 3);
        samples[i] = float(0.3 * envelope * std::sin(double(i) / 16000.0 * 2 * M_PI * hertz));
    }
    return samples;
}

struct Figures {
    double cpu = 0;
    double startMiB = 0;
    double minMiB = 1e9;
    double maxMiB = 0;
    double endMiB = 0;
};

Figures recordMeeting(const std::filesystem::path& root, int seconds)
{
    auto mic = std::make_shared<DrivenStream>();
    auto system = std::make_shared<DrivenStream>();
    auto recorder = std::make_shared<MeetingRecorder>(
        1, mic, system, MeetingFiles(root), LivePipelineDependencies { nullptr, {}, {}, {}, MeetingStore(AppDatabase::inMemory()) },
        StreamClock { 0, 1e9 }, MeetingRecorderEvents {}, realSleeper());
    wait(recorder->start());
    const auto you = speechLike(16000, 180);
    const auto them = speechLike(16000, 120);
    Figures figures;
    figures.startMiB = residentMiB();
    const double start = cpuSeconds();
    std::vector<float> chunk(160);
    for (int s = 0; s < seconds; ++s) {
        for (int c = 0; c < 100; ++c) {
            const auto host = std::uint64_t(s) * 1'000'000'000ULL + std::uint64_t(c) * 10'000'000ULL;
            std::copy_n(you.begin() + c * 160, 160, chunk.begin());
            mic->deliver(chunk, host);
            std::copy_n(them.begin() + c * 160, 160, chunk.begin());
            system->deliver(chunk, host);
        }
        // One second at a time: the recorder keeps up before the next second comes.
        const auto fed = std::int64_t(s + 1) * 16000;
        while (recorder->pipeline()->fedSamples(Source::you) < fed || recorder->pipeline()->fedSamples(Source::them) < fed) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (s % 60 == 59) {
            const double now = residentMiB();
            figures.minMiB = std::min(figures.minMiB, now);
            figures.maxMiB = std::max(figures.maxMiB, now);
        }
    }
    wait(recorder->stop());
    figures.cpu = cpuSeconds() - start;
    figures.endMiB = residentMiB();
    return figures;
}

double bareWriter(const std::filesystem::path& root, int seconds)
{
    std::filesystem::create_directories(root);
    const int you = ::open((root / "you.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int them = ::open((root / "them.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    std::vector<std::int16_t> bytes(160, 1000);
    const double start = cpuSeconds();
    for (int s = 0; s < seconds; ++s) {
        for (int c = 0; c < 100; ++c) {
            if (::write(you, bytes.data(), 320) != 320 || ::write(them, bytes.data(), 320) != 320) {
                std::abort();
            }
        }
        ::fsync(you);
        ::fsync(them);
    }
    const double cpu = cpuSeconds() - start;
    ::close(you);
    ::close(them);
    return cpu;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    const auto root = std::filesystem::temp_directory_path() / ("corvane-meeting-bench-" + std::to_string(::getpid()));
    const auto figures = recordMeeting(root / "recorder", seconds);
    const double bare = bareWriter(root / "bare", seconds);
    std::filesystem::remove_all(root);

    std::printf("meeting of %d s, both lanes, 10 ms chunks\n", seconds);
    std::printf("recorder: %.3f s CPU = %.3f%% of a core per second of meeting\n", figures.cpu,
                100.0 * figures.cpu / seconds);
    std::printf("bare two-file writer: %.3f s CPU = %.3f%% of a core; recorder / bare = %.2f\n", bare,
                100.0 * bare / seconds, figures.cpu / bare);
    std::printf("resident memory: start %.1f MiB, per-minute min %.1f / max %.1f MiB, end %.1f MiB\n",
                figures.startMiB, figures.minMiB, figures.maxMiB, figures.endMiB);
    return 0;
}
