#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Generation/ThinkingStripper.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/Speech/Whisper/WhisperModel.h"
#include "tests/Engine/Generation/CleanupModelFixture.h"
#include "tests/Engine/LLM/ReferenceModels.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <fstream>
#include <future>
#include <map>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

//! A model over a copy of a reference model, under a repository id of the hub.
std::shared_ptr<MLXCleanupModel> installed(const std::filesystem::path& dir, const std::string& kind)
{
    auto model = std::make_shared<MLXCleanupModel>("corvane-tests/" + kind, dir, 600s);
    test::installCopy(*model, test::referenceModel(kind));
    return model;
}

//! The reference chat of a reference model as a request: its user text carries the
//! no-thinking switch already, which the model adds again itself.
GenerationRequest referenceRequest(const nlohmann::json& reference)
{
    auto user = reference["messages"][1]["content"].get<std::string>();
    const std::string suffix = " /no_think";
    if (user.ends_with(suffix)) {
        user.resize(user.size() - suffix.size());
    }
    return { reference["messages"][0]["content"].get<std::string>(), user, reference["max_tokens"].get<int>(),
             Effort::low, 0, 600s };
}

//! The reference implementation's transcript of fixture sentence `key` and the sentence.
std::pair<std::string, std::string> fixtureSentence(const std::string& key)
{
    const std::filesystem::path fixtures = CORVANE_SOURCE_DIR "/tests/Engine/Speech/Whisper/fixtures";
    std::map<std::string, std::pair<std::string, std::string>> rows;
    std::ifstream oracle(fixtures / "reference-whisper-tiny.tsv");
    std::string heard;
    for (std::string line; std::getline(oracle, line);) {
        const auto tab = line.find('\t');
        if (line.substr(0, tab) == key) heard = line.substr(tab + 1);
    }
    std::ifstream sentences(fixtures / "sentences.tsv");
    for (std::string line; std::getline(sentences, line);) {
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        if (line.substr(0, a) == key) return { heard, line.substr(b + 1) };
    }
    return {};
}

} // namespace

TEST(MlxThreads, WhisperAndALanguageModelRunAtOnceAndBothEqualTheirReferences)
{
    // GIVEN whisper-tiny with a fixture sentence and the reference implementation's transcript
    // of it, and the 4-bit SmolLM2 chat model with the reference implementation's greedy answer
    auto whisper = test::sharedTinyWhisper();
    const auto [transcript, sentence] = fixtureSentence("e5");
    ASSERT_FALSE(transcript.empty());
    const auto speech = test::speak(sentence, "en");
    test::TempDir dir;
    auto llm = installed(dir / "llm", "smollm2");
    const auto reference = test::referenceOutput(test::referenceModel("smollm2"));
    ASSERT_FALSE(test::syncAwait(llm->load(), 120s) == nullptr);
    // (The runtime follows the reference's logits, tested apart; its int8 activations may
    // change a greedy choice where the reference's top two are close, so the answer to
    // compare with is its own when it runs alone.)
    asio::io_context aloneIo;
    const auto alone = test::await(aloneIo, llm->generateWithStatus(referenceRequest(reference)), 300s);
    ASSERT_FALSE(alone.error) << describe(alone.error);
    const auto expectedText = alone.value->text;

    // WHEN a transcription runs on Whisper's thread while generations run on the language
    // model's, three transcriptions over their span (a few answers back to back, so that the
    // span outlasts a transcription on a fast machine; each must be the answer given alone)
    asio::io_context io;
    auto generated = std::make_shared<test::Outcome<GenerationResult>>();
    const auto request = referenceRequest(reference);
    // (Answers go on until a transcription is heard, however fast they come.)
    auto heardOne = std::make_shared<std::atomic<bool>>(false);
    auto answers = [](std::shared_ptr<MLXCleanupModel> model, GenerationRequest r, std::string expected,
                      std::shared_ptr<std::atomic<bool>> heardOne) -> asio::awaitable<GenerationResult> {
        GenerationResult last;
        for (int i = 0; i < 4 || (!*heardOne && i < 200); ++i) {
            last = co_await model->generateWithStatus(r);
            if (last.text != expected) {
                break;
            }
        }
        co_return last;
    };
    asio::co_spawn(io, answers(llm, request, expectedText, heardOne),
                   [generated](std::exception_ptr e, GenerationResult r) {
                       generated->error = e;
                       generated->value = std::move(r);
                       generated->done = true;
                   });
    std::vector<std::string> heard;
    int transcribedDuringGeneration = 0;
    for (int i = 0; i < 3; ++i) {
        auto outcome = test::await(io, whisper->transcribe(speech, Language { "en" }), 120s);
        ASSERT_FALSE(outcome.error) << describe(outcome.error);
        transcribedDuringGeneration += generated->done ? 0 : 1;
        *heardOne = true;
        heard.push_back(*outcome.value);
    }
    test::runUntil(io, [&] { return generated->done; }, 300s);

    // THEN each equals its reference, as when it runs alone
    ASSERT_TRUE(generated->done);
    ASSERT_FALSE(generated->error) << describe(generated->error);
    EXPECT_EQ(generated->value->text, expectedText);
    EXPECT_EQ(generated->value->hitTokenLimit, alone.value->hitTokenLimit);
    for (const auto& text : heard) {
        EXPECT_EQ(text, transcript);
    }
    // ... and the first transcription did not wait for the generation to end.
    EXPECT_GE(transcribedDuringGeneration, 1);
}

TEST(MlxThreads, ACleanupNeverWaitsBehindAnotherInstancesGeneration)
{
    // GIVEN two instances of the language model (the cleanup and the notes model), and the
    // notes model's thread held busy as by the notes of an hour-long meeting
    test::TempDir dir;
    auto notes = installed(dir / "notes", "tiny-qwen3");
    auto cleanup = installed(dir / "cleanup", "tiny-qwen3");
    std::promise<void> meetingNotesDone;
    auto busy = meetingNotesDone.get_future().share();
    notes->worker()->post([busy] { busy.wait(); });
    asio::io_context io;
    auto notesAnswer = std::make_shared<test::Outcome<std::string>>();
    GenerationRequest request { "You are terse.", "Say hi.", 4, Effort::low, 0, 600s };
    asio::co_spawn(io, notes->generate(request), [notesAnswer](std::exception_ptr e, std::string text) {
        notesAnswer->error = e;
        notesAnswer->value = std::move(text);
        notesAnswer->done = true;
    });

    // WHEN a dictation is cleaned meanwhile
    auto cleaned = test::await(io, cleanup->generate(request), 60s);

    // THEN it is done while the notes model is still busy, which then answers in turn
    EXPECT_TRUE(cleaned.done);
    EXPECT_FALSE(cleaned.error) << describe(cleaned.error);
    EXPECT_FALSE(notesAnswer->done);
    meetingNotesDone.set_value();
    test::runUntil(io, [&] { return notesAnswer->done; }, 60s);
    ASSERT_TRUE(notesAnswer->done);
    EXPECT_FALSE(notesAnswer->error) << describe(notesAnswer->error);
    EXPECT_EQ(notesAnswer->value, cleaned.value);

    // AND longer generations of both at once give the answers each gives alone
    GenerationRequest longer { "You are terse.", "Tell me about the weather.", 96, Effort::low, 0, 600s };
    const auto alone = test::await(io, cleanup->generate(longer), 120s);
    ASSERT_FALSE(alone.error) << describe(alone.error);
    std::vector<std::shared_ptr<test::Outcome<std::string>>> both;
    for (const auto& model : { notes, cleanup }) {
        auto slot = both.emplace_back(std::make_shared<test::Outcome<std::string>>());
        asio::co_spawn(io, model->generate(longer), [slot](std::exception_ptr e, std::string text) {
            slot->error = e;
            slot->value = std::move(text);
            slot->done = true;
        });
    }
    test::runUntil(io, [&] { return both[0]->done && both[1]->done; }, 120s);
    for (const auto& slot : both) {
        ASSERT_TRUE(slot->done);
        EXPECT_FALSE(slot->error) << describe(slot->error);
        EXPECT_EQ(slot->value, alone.value);
    }
}
