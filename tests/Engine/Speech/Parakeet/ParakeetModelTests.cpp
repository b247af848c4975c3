#include "Base/Error.h"
#include "Base/Task.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = fs::path(CORVANE_SOURCE_DIR) / "tests/Engine/Speech/Parakeet/fixtures";

fs::path modelFolder()
{
    return test::modelFolder(ParakeetModel::repository, ParakeetRecognizer::files());
}

//! The precision ParakeetRecognizer::load takes when given none.
constexpr auto defaultPrecision = kernels::LinearPrecision::bfloat16;

//! One loaded model per test process (2.4 GB of weights).
std::shared_ptr<const ParakeetRecognizer> sharedRecognizer()
{
    static auto recognizer = ParakeetRecognizer::load(modelFolder());
    return recognizer;
}

struct Sentence {
    std::string id, voice, text;
};

std::vector<Sentence> sentences()
{
    std::ifstream in(fixtures / "sentences.tsv");
    std::vector<Sentence> list;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Sentence s;
        std::getline(fields, s.id, '\t');
        std::getline(fields, s.voice, '\t');
        std::getline(fields, s.text);
        list.push_back(s);
    }
    return list;
}

nlohmann::json reference()
{
    std::ifstream in(fixtures / "reference.json");
    return nlohmann::json::parse(in);
}

std::vector<int> ids(const ParakeetResult& result)
{
    std::vector<int> list;
    for (const auto& token : result.tokens) list.push_back(token.id);
    return list;
}

//! A model folder of our own that links the cached files, so it can be removed.
void linkModel(const fs::path& directory)
{
    const auto folder = ParakeetModel(directory).folder();
    fs::create_directories(folder);
    for (const auto& name : ParakeetRecognizer::files()) {
        fs::create_symlink(modelFolder() / name, folder / name);
    }
}

//! A transcription into `out`, as a coroutine of its own: its arguments live in its frame.
asio::awaitable<void> transcribeInto(std::shared_ptr<ParakeetModel> model, std::vector<float> samples,
                                     std::optional<Language> language, std::string& out)
{
    std::string text;
    auto operation = model->transcribe(std::move(samples), std::move(language));
    text = co_await std::move(operation);
    out = text;
}

asio::awaitable<void> loadOnly(std::shared_ptr<ParakeetModel> model)
{
    auto operation = model->load();
    co_await std::move(operation);
}

asio::awaitable<void> unloadOnly(std::shared_ptr<ParakeetModel> model)
{
    auto operation = model->unload();
    co_await std::move(operation);
}

asio::awaitable<void> removeOnly(std::shared_ptr<ParakeetModel> model)
{
    auto operation = model->remove();
    co_await std::move(operation);
}

//! Each clip's tokens, text and token times against the reference's.
void expectReferenceTokens(const ParakeetRecognizer& recognizer,
                           const std::vector<std::pair<std::string, std::vector<float>>>& clips,
                           const nlohmann::json& expected)
{
    const double frame = recognizer.config().secondsPerFrame();
    for (const auto& [id, samples] : clips) {
        SCOPED_TRACE(id);
        const auto& want = expected.at(id);
        const auto result = recognizer.recognize(samples);
        std::vector<int> wantIDs;
        for (const auto& token : want.at("tokens")) wantIDs.push_back(token.at("id").get<int>());
        EXPECT_EQ(ids(result), wantIDs);
        EXPECT_EQ(result.text, want.at("text").get<std::string>());
        if (result.tokens.size() != wantIDs.size()) {
            continue;
        }
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            EXPECT_NEAR(result.tokens[i].start, want.at("tokens")[i].at("start").get<int>() * frame, frame + 1e-9);
            EXPECT_NEAR(result.tokens[i].end, want.at("tokens")[i].at("end").get<int>() * frame, frame + 1e-9);
        }
    }
}

} // namespace

TEST(ParakeetFromTheHub, TokensTimesAndTextMatchTheReferenceInEitherPrecision)
{
    // GIVEN espeak-ng speech in four languages, recorded sentences of a piper voice, and the
    // reference's greedy decoding of each WHEN recognised with the linear products in
    // float32 and in bfloat16 THEN the token ids and texts are the reference's and every
    // token's start and end lie within one 80 ms frame of the reference's.
    std::vector<std::pair<std::string, std::vector<float>>> clips;
    for (const auto& sentence : sentences()) {
        if (sentence.id != "en-long") {
            clips.emplace_back(sentence.id, test::speak(sentence.text, sentence.voice));
        }
    }
    std::ifstream recordings(fixtures / "piper.tsv");
    for (std::string line; std::getline(recordings, line);) {
        const auto id = line.substr(0, line.find('\t'));
        clips.emplace_back(id, test::decodeWithSox(fixtures / (id + ".wav")));
    }
    const auto expected = reference();
    ASSERT_EQ(clips.size(), 9u);
    for (const auto precision : { kernels::LinearPrecision::float32, kernels::LinearPrecision::bfloat16 }) {
        SCOPED_TRACE(precision == kernels::LinearPrecision::float32 ? "float32" : "bfloat16");
        const auto recognizer =
            precision == defaultPrecision ? sharedRecognizer() : ParakeetRecognizer::load(modelFolder(), precision);
        expectReferenceTokens(*recognizer, clips, expected);
    }
}

TEST(ParakeetFromTheHub, SeamsBetweenWindowsNeitherLoseNorDoubleWords)
{
    // GIVEN 20 s of speech with pauses WHEN decoded in 8 s windows overlapping by 3 s
    // (three seams) THEN the words are those of the whole buffer decoded at once.
    const auto expected = reference();
    const auto recognizer = sharedRecognizer();
    std::string script;
    for (const auto& s : sentences()) {
        if (s.id == "en-long") script = s.text;
    }
    const auto samples = test::speak(script, "en");
    const auto whole = test::words(expected.at("en-long").at("text").get<std::string>());
    ParakeetWindowPlan small;
    small.window = 8 * 16000;
    small.overlap = 3 * 16000;
    small.margin = 16000;
    const auto windowed = recognizer->withWindowPlan(small)->recognize(samples);
    const auto heard = test::words(windowed.text);
    EXPECT_LE(test::wordErrorRate(whole, heard), 0.0) << windowed.text;
    EXPECT_LE(test::wordErrorRate(test::words(script), heard),
              test::wordErrorRate(test::words(script), whole) + 100.0 * 2 / double(whole.size()))
        << windowed.text;
    for (std::size_t i = 1; i < windowed.tokens.size(); ++i) {
        EXPECT_LE(windowed.tokens[i - 1].start, windowed.tokens[i].start);
    }
}

TEST(ParakeetFromTheHub, SilenceNoiseAndTinyBuffersGiveNoText)
{
    const auto recognizer = sharedRecognizer();
    const std::vector<std::pair<const char*, std::vector<float>>> cases {
        { "empty", {} },
        { "50 ms of speech", [] {
             auto s = test::speak("hello there");
             s.resize(800);
             return s;
         }() },
        { "2 s of silence", test::silence(2) },
        { "2 s of faint noise", test::noise(2, 0.01f) },
        { "NaN samples", std::vector<float>(16000, std::numeric_limits<float>::quiet_NaN()) },
    };
    for (const auto& [name, samples] : cases) {
        const auto result = recognizer->recognize(samples);
        EXPECT_EQ(result.text, "") << name;
        EXPECT_TRUE(result.tokens.empty()) << name;
    }
}

TEST(ParakeetFromTheHub, TheActorLoadsOnceTimesWordsAndStopsWhenCancelled)
{
    test::TempDir dir;
    const auto directory = dir / "parakeetV3";
    auto model = std::make_shared<ParakeetModel>(directory);
    EXPECT_FALSE(test::syncAwait(model->isDownloaded()));
    EXPECT_THROW(test::syncAwait(model->transcribe({}, std::nullopt)), ModelNotReady);
    linkModel(directory);
    ASSERT_TRUE(test::syncAwait(model->isDownloaded()));

    // Two transcriptions started together on an unloaded model share one load.
    const auto speech = test::speak("Good morning, this is a short dictation test.");
    asio::io_context io;
    std::string first, second;
    spawnTask(io.get_executor(), [&] { return transcribeInto(model, speech, std::nullopt, first); });
    spawnTask(io.get_executor(), [&] { return transcribeInto(model, speech, Language { "en" }, second); });
    io.run_for(std::chrono::seconds(120));
    EXPECT_EQ(model->loadsCompleted(), 1);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("morning"), std::string::npos) << first;

    // One timed piece per word, in order, inside the buffer.
    const auto timed = test::syncAwait(model->transcribeTimed(speech, Language { "en" }));
    ASSERT_EQ(timed.size(), test::words(first).size());
    EXPECT_EQ(timed.front().text, "Good");
    for (std::size_t i = 0; i < timed.size(); ++i) {
        EXPECT_LE(timed[i].start, timed[i].end);
        EXPECT_LE(timed[i].end, double(speech.size()) / 16000 + 0.08);
        if (i > 0) {
            EXPECT_LE(timed[i - 1].end, timed[i].start + 1e-9);
        }
    }
    // No words: one piece over the whole buffer with the (empty) text.
    const auto quiet = test::syncAwait(model->transcribeTimed(test::silence(1.5), std::nullopt));
    EXPECT_EQ(quiet, (std::vector<TimedText> { { 0.0, 1.5, "" } }));

    // A cancelled transcription of a long buffer gives up within half a second.
    std::vector<float> longSpeech;
    for (int i = 0; i < 12; ++i) longSpeech.insert(longSpeech.end(), speech.begin(), speech.end());
    asio::io_context cancelIO;
    std::exception_ptr error;
    std::string ignored;
    auto handle = spawnTask(
        cancelIO.get_executor(), [&] { return transcribeInto(model, longSpeech, std::nullopt, ignored); },
        [&](std::exception_ptr e) { error = e; });
    cancelIO.run_for(std::chrono::milliseconds(300));
    const auto asked = std::chrono::steady_clock::now();
    handle.cancel();
    while (!handle.isFinished() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(5)) {
        cancelIO.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    EXPECT_TRUE(isCancellation(error));
    // The worker is free again: the next call does not wait for the cancelled one to end.
    const auto started = std::chrono::steady_clock::now();
    test::syncAwait(model->transcribe(test::silence(1), std::nullopt));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    // unload() during a transcription: it completes; the next call loads anew.
    asio::io_context unloadIO;
    std::string during;
    spawnTask(unloadIO.get_executor(), [&] { return transcribeInto(model, speech, std::nullopt, during); });
    spawnTask(unloadIO.get_executor(), [&] { return unloadOnly(model); });
    unloadIO.run_for(std::chrono::seconds(120));
    EXPECT_EQ(during, first);
    EXPECT_EQ(test::syncAwait(model->transcribe(speech, std::nullopt)), first);
    EXPECT_EQ(model->loadsCompleted(), 2);

    // remove() during a load: the load is given up and the folder is gone.
    test::syncAwait(model->unload());
    asio::io_context removeIO;
    std::exception_ptr loadError;
    spawnTask(
        removeIO.get_executor(), [&] { return loadOnly(model); }, [&](std::exception_ptr e) { loadError = e; });
    removeIO.run_for(std::chrono::milliseconds(50));
    spawnTask(removeIO.get_executor(), [&] { return removeOnly(model); });
    removeIO.run_for(std::chrono::seconds(60));
    EXPECT_TRUE(loadError);
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_FALSE(test::syncAwait(model->isDownloaded()));
    EXPECT_THROW(test::syncAwait(model->load()), ModelNotReady);
}
