// Release-to-text latency of a dictation with warm models, for 2 s, 6 s and 20 s of speech,
// split into its stages: the recorder's stop, the transcription (the voice-activity model's
// trim and the speech model), the text pipeline (with the cleanup model when one is used) and the
// insertion. The real controller runs the road; whisper-tiny transcribes; the local cleanup
// model is SmolLM2-135M-Instruct (4-bit) on our runtime. The reference in the same run is
// the speech model alone on the same audio: the ratio is what the road adds around it.
//
// With `--speech parakeet` Parakeet v3 (from the test model cache) transcribes instead; the
// threads follow OPENBLAS_NUM_THREADS and CORVANE_KERNEL_THREADS.
//
//   cmake --build build --target DictationLatencyBench && build/bench/DictationLatencyBench [--speech parakeet]
#include "Dictation/DictationController.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"
#include "tests/support/SileroTestModel.h"
#include "tests/Engine/Generation/CleanupModelFixture.h"
#include "tests/Engine/LLM/ReferenceModels.h"
#include "tests/support/RunLoop.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"
#include "tests/support/WhisperTestModel.h"

#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdio>

using namespace corvane;
using Steady = std::chrono::steady_clock;

namespace {

// One run's time points. The stages are measured between neighbours, so stop, transcription,
// pipeline and insertion add up to the total.
struct Marks {
    Steady::time_point stopAsked, recorderStopped, speechStarted, speechEnded, insertAsked, insertDone;
};
// Global because the recorder, speech and inserter classes below write it while `measure` reads
// it. Each run overwrites the last, so a run's figures are taken before the next begins.
Marks marks;

// Gives a copy of the stored audio at each `stop`, however long the recording lasted, so 20 s of
// speech need no 20 s of waiting and one recorder serves several runs.
class MemoryRecorder final : public AudioRecording {
public:
    explicit MemoryRecorder(std::vector<float> samples) : samples_(std::move(samples)) {}
    asio::awaitable<void> start(BandsCallback, InterruptionCallback) override { co_return; }
    asio::awaitable<std::vector<float>> stop() override
    {
        marks.recorderStopped = Steady::now();
        co_return samples_;
    }
    asio::awaitable<void> cancel() override { co_return; }

private:
    std::vector<float> samples_;
};

class TimedSpeech final : public SpeechModel {
public:
    explicit TimedSpeech(std::shared_ptr<SpeechModel> base) : base_(std::move(base)) {}
    std::string modelName() const override { return base_->modelName(); }
    asio::awaitable<std::string> transcribe(std::vector<float> samples, std::optional<Language> language) override
    {
        marks.speechStarted = Steady::now();
        auto operation = base_->transcribe(std::move(samples), std::move(language));
        auto text = co_await std::move(operation);
        marks.speechEnded = Steady::now();
        co_return text;
    }

private:
    std::shared_ptr<SpeechModel> base_;
};

// Keeps the text and reports success without touching a clipboard or window, so the insert column
// holds little more than a string copy.
class TimedInserter final : public TextInserting {
public:
    asio::awaitable<InsertOutcome> insert(std::string text, bool, bool, double) override
    {
        marks.insertAsked = Steady::now();
        last = text;
        marks.insertDone = Steady::now();
        co_return InsertOutcome::pasted();
    }
    std::string last;
};

// Saves and prunes nothing, which keeps storage out of the timings.
class NoHistory final : public HistorySaving {
public:
    asio::awaitable<void> save(DictationRecord) override { co_return; }
    asio::awaitable<void> prune(HistoryRetention, Date) override { co_return; }
};

double ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Speaks a text that grows by one sentence a round until it fills 95% of the wanted time, then
// cuts it to length. Silence of 0.2 s before and 0.3 s after comes on top: a 6 s request gives at
// most 6.5 s.
std::vector<float> utterance(double seconds)
{
    const std::string sentence = "please move the budget review to thursday and send the notes to the whole team ";
    std::string text;
    auto samples = test::speak(sentence);
    while (double(samples.size()) / 16000.0 < seconds * 0.95) {
        text += sentence;
        samples = test::speak(text + sentence);
    }
    // The minimum keeps `resize` from padding short speech with zeros; 2 s allow 32000 samples.
    samples.resize(std::min(samples.size(), std::size_t(seconds * 16000)));
    std::vector<float> audio = test::silence(0.2);
    audio.insert(audio.end(), samples.begin(), samples.end());
    const auto tail = test::silence(0.3);
    audio.insert(audio.end(), tail.begin(), tail.end());
    return audio;
}

struct Row {
    double stop, transcription, pipeline, insertion, total, reference;
};

// Runs the dictation three times through one controller built for this call and returns the row of
// the run with the middle total. A null `cleanup` switches the cleanup stage off.
Row measure(asio::io_context& io, const std::vector<float>& audio, std::shared_ptr<SpeechModel> whisper,
            std::shared_ptr<VoiceActivityDetecting> vad, std::shared_ptr<CleanupModel> cleanup)
{
    DictationDependencies deps;
    deps.recorder = std::make_shared<MemoryRecorder>(audio);
    deps.vad = std::move(vad);
    // Only the controller gets the timed wrapper. The reference calls `whisper` directly and so
    // leaves the marks alone.
    auto timed = std::make_shared<TimedSpeech>(whisper);
    deps.speechModel = [timed](std::optional<Language>) -> asio::awaitable<std::shared_ptr<SpeechModel>> {
        co_return timed;
    };
    deps.cleanupModel = [cleanup]() -> asio::awaitable<std::shared_ptr<CleanupModel>> { co_return cleanup; };
    auto inserter = std::make_shared<TimedInserter>();
    deps.inserter = inserter;
    deps.history = std::make_shared<NoHistory>();
    deps.vocabulary = [] { return std::vector<VocabularyEntry> {}; };
    deps.settings = [cleanup] {
        return DictationSettings { true, cleanup != nullptr, DeliveryMode::paste, false, Language { "en" },
                                   HistoryRetention::off };
    };
    deps.frontmostApp = [] { return AppInfo { "org.gnome.TextEditor", "Text Editor" }; };
    deps.now = [] { return std::chrono::system_clock::now(); };
    deps.sleep = realSleeper();
    DictationController controller(io.get_executor(), std::move(deps));

    std::vector<Row> rows;
    for (int run = 0; run < 3; ++run) {
        controller.handle({ GestureAction::start });
        // Runs the loop for 20 ms so that the start can be handled before the stop is asked for;
        // the condition is never true, so the whole time passes.
        test::runUntil(io, [] { return false; }, std::chrono::milliseconds(20));
        marks.stopAsked = Steady::now();
        controller.handle({ GestureAction::stopAndInsert });
        test::runUntil(io, [&] { return controller.state().kind == DictationState::Kind::idle; },
                       std::chrono::seconds(300));
        Row row {};
        row.stop = ms(marks.recorderStopped - marks.stopAsked);
        // Counted from the recorder's stop rather than from `speechStarted`, so the voice-activity
        // trim is part of it.
        row.transcription = ms(marks.speechEnded - marks.recorderStopped);
        row.pipeline = ms(marks.insertAsked - marks.speechEnded);
        row.insertion = ms(marks.insertDone - marks.insertAsked);
        row.total = ms(marks.insertDone - marks.stopAsked);
        const auto begin = Steady::now();
        // Uses the same audio with its silence, untrimmed, and begins after the run is over so
        // that the two do not compete for the processor.
        test::syncAwait(whisper->transcribe(audio, Language { "en" }));
        row.reference = ms(Steady::now() - begin);
        rows.push_back(row);
    }
    // Sorting whole rows keeps the stages and reference of one run together. With totals of 410,
    // 395 and 600 the row of 410 is returned; the index 1 fits three runs and must change with
    // their number.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.total < b.total; });
    return rows[1];
}

// The field widths match the header printed in `main`. The ratio is total over reference: 300 ms
// over 250 ms prints 1.20.
void report(const char* label, double seconds, const Row& row)
{
    std::printf("%-12s %5.0f s %9.1f %9.1f %9.1f %9.2f %9.1f %11.1f %7.2f\n", label, seconds, row.stop,
                row.transcription, row.pipeline, row.insertion, row.total, row.reference, row.total / row.reference);
}

//! Parakeet v3 over the test model cache's copy, loaded.
std::shared_ptr<SpeechModel> parakeet(const std::filesystem::path& dir)
{
    const char* cache = std::getenv("CORVANE_MODEL_CACHE");
    const std::filesystem::path base = cache && *cache ? std::filesystem::path(cache)
                                                       : std::filesystem::path(std::getenv("HOME")) / ".cache" /
                                                             "corvane-test-models";
    std::filesystem::create_directories(dir / "models" / "nvidia");
    // Links the cached model into the folder given to the model below, which saves a copy. The
    // link must not exist yet, or the call throws, so `dir` has to be fresh.
    std::filesystem::create_directory_symlink(base / "models" / ParakeetModel::repository,
                                              dir / "models" / ParakeetModel::repository);
    auto model = std::make_shared<ParakeetModel>(dir);
    test::syncAwait(model->prepare(), std::chrono::minutes(10));
    return model;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    // Unbuffered, so each row shows as soon as it is measured, also when the output goes to a pipe
    // or file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    asio::io_context io;
    test::TempDir dir;
    const bool useParakeet = argc > 2 && std::string(argv[1]) == "--speech" && std::string(argv[2]) == "parakeet";
    std::fprintf(stderr, "loading %s\n", useParakeet ? "parakeet-v3" : "whisper-tiny");
    std::shared_ptr<SpeechModel> whisper;
    if (useParakeet) {
        whisper = parakeet(dir / "parakeet");
    } else {
        auto tiny = test::sharedTinyWhisper();
        test::syncAwait(tiny->prepare());
        whisper = tiny;
    }
    std::fprintf(stderr, "loading the cleanup model\n");
    auto vad = test::installedSilero(dir / "vad");
    test::syncAwait(vad->prepare());
    auto cleanup = std::make_shared<MLXCleanupModel>("corvane-tests/smollm2", dir / "model", std::chrono::seconds(60));
    // The files must be in place before `prepare` is called on the model.
    test::installCopy(*cleanup, test::referenceModel("smollm2"));
    test::syncAwait(cleanup->prepare());

    std::printf("median of 3, milliseconds; reference = %s alone on the same audio\n",
                useParakeet ? "parakeet-v3" : "whisper-tiny");
    std::printf("%-12s %7s %9s %9s %9s %9s %9s %11s %7s\n", "cleanup", "speech", "stop", "transcr.", "pipeline",
                "insert", "total", "reference", "ratio");
    // Made once ahead of the runs, so both cleanup modes hear the same audio and speech synthesis
    // stays out of the table.
    std::vector<std::pair<double, std::vector<float>>> utterances;
    for (const double seconds : { 2.0, 6.0, 20.0 }) {
        utterances.emplace_back(seconds, utterance(seconds));
    }
    // The result is dropped: this run takes the first-use costs of the speech and voice-activity
    // models. The cleanup model has no part in it.
    measure(io, utterances.front().second, whisper, vad, nullptr); // warm
    for (const auto& [seconds, audio] : utterances) {
        report("none", seconds, measure(io, audio, whisper, vad, nullptr));
    }
    for (const auto& [seconds, audio] : utterances) {
        report("local", seconds, measure(io, audio, whisper, vad, cleanup));
    }
    // Lets handlers still queued on the context run before the models and the temporary directory
    // are destroyed.
    test::drain(io, std::chrono::milliseconds(100));
    return 0;
}
