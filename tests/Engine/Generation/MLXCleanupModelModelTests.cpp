#include "Base/ManualClock.h"
#include "Base/Task.h"
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/CleanupPrompt.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Generation/ThinkingStripper.h"
#include "Engine/LLM/ModelContainer.h"
#include "Engine/Models/MlxWorker.h"
#include "tests/Engine/Generation/CleanupModelFixture.h"
#include "tests/Engine/LLM/ReferenceModels.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>
#include <mlx/memory.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

//! A model over a copy of a reference model, under a repository id of the hub.
std::shared_ptr<MLXCleanupModel> installed(const test::TempDir& dir, const std::string& kind,
                                           Duration timeout = 60s, Sleeper sleeper = realSleeper())
{
    auto model = std::make_shared<MLXCleanupModel>("corvane-tests/" + kind, dir / "model", timeout,
                                                   HubClient::Options {}, backgroundExecutor(), std::move(sleeper));
    test::installCopy(*model, test::referenceModel(kind));
    return model;
}

} // namespace

TEST(MLXCleanupModelWithAModel, CleansARealDictationThroughTheRuntime)
{
    // GIVEN the 4-bit SmolLM2 chat model (ChatML, like the Qwen3 models) installed, and what
    // the reference implementation answers to the cleanup request for a messy dictation
    asio::io_context io;
    test::TempDir dir;
    auto model = installed(dir, "smollm2");
    const auto reference = test::referenceOutput(test::referenceModel("smollm2"))["cleanup"];
    ASSERT_EQ(reference["system"].get<std::string>(), CleanupPrompt::system) << "make_reference.py is out of date";

    // WHEN the dictation is cleaned with the cleanup request
    const auto request = CleanupPrompt::request(reference["dictation"].get<std::string>(), 120s);
    auto outcome = test::await(io, model->generateWithStatus(request), 120s);

    // THEN the cleaned text and its limit flag are what the runtime answers greedily to the
    // reference's cleanup chat (the runtime itself follows the reference's logits, tested apart:
    // its int8 activations may change a greedy choice where the reference's top two are close)
    ASSERT_FALSE(outcome.error) << describe(outcome.error);
    std::cout << "cleaned: " << outcome.value->text << "\n";
    const std::vector<QwenTokenizer::Message> chat {
        { { "role", "system" }, { "content", CleanupPrompt::system } },
        { { "role", "user" }, { "content", reference["dictation"].get<std::string>() + " /no_think" } },
    };
    GenerationParameters parameters;
    parameters.maxTokens = int(request.maxTokens);
    std::function<ChatOutput(const std::atomic<bool>&)> direct = [&](const std::atomic<bool>& stop) {
        const auto container = ModelContainer::load(model->repositoryFolder(),
                                                    QwenTokenizerLoader { HubClient(model->repositoryFolder()) });
        return generateChat(*container, chat, parameters, stop);
    };
    auto worker = std::make_shared<MlxWorker>();
    const auto expected = test::await(io, worker->run(std::move(direct)), 120s);
    ASSERT_FALSE(expected.error) << describe(expected.error);
    EXPECT_FALSE(outcome.value->text.empty());
    EXPECT_EQ(outcome.value->text, ThinkingStripper::strip(expected.value->text));
    EXPECT_EQ(outcome.value->hitTokenLimit, expected.value->info.reason == StopReason::length);
    EXPECT_EQ(model->loadsStarted(), 1);
}

TEST(MLXCleanupModelWithAModel, ConcurrentCallersShareOneLoadAndATimeOutLeavesItRunning)
{
    asio::io_context io;
    test::TempDir dir;
    ManualClock clock;
    auto model = installed(dir, "tiny-qwen3", 1s, clock.sleeper());

    // GIVEN a cleanup whose budget runs out (on the test's clock) once the load has begun
    auto endBudgetOnceLoading = [&](const TaskHandle&) {
        if (model->loadsStarted() == 1 && clock.pendingSleeps() > 0) {
            clock.advance(1s);
        }
    };
    const auto timedOut = test::runAwaitable<std::string>(
        io, [model] { return model->clean("hello there"); }, 30s, endBudgetOnceLoading);
    EXPECT_EQ(test::kindOf(timedOut.error), CleanupError::Kind::timedOut);
    EXPECT_EQ(model->loadsStarted(), 1);

    // WHEN two callers then ask at once
    GenerationRequest request { "You are terse.", "Say hi.", 4, Effort::low, 0, 60s };
    auto first = std::make_shared<test::Outcome<std::string>>();
    auto second = std::make_shared<test::Outcome<std::string>>();
    for (auto& slot : { first, second }) {
        asio::co_spawn(io, model->generate(request), [slot](std::exception_ptr e, std::string text) {
            slot->error = e;
            slot->value = std::move(text);
            slot->done = true;
        });
    }
    ASSERT_TRUE(test::runUntil(io, [&] { return first->done && second->done; }, 60s));

    // THEN both are answered by the load the timed-out cleanup started, and alike
    ASSERT_FALSE(first->error) << describe(first->error);
    ASSERT_FALSE(second->error) << describe(second->error);
    EXPECT_EQ(*first->value, *second->value);
    EXPECT_EQ(model->loadsStarted(), 1);

    // AND after unload the next use loads again
    test::awaitVoid(io, model->unload());
    EXPECT_FALSE(test::await(io, model->generate(request)).error);
    EXPECT_EQ(model->loadsStarted(), 2);
}

TEST(MLXCleanupModelWithAModel, TheTokenLimitFailsACleanupButNotAGeneration)
{
    // The random tiny model never ends by itself, so every request runs to its limit.
    asio::io_context io;
    test::TempDir dir;
    auto model = installed(dir, "tiny-qwen3");

    const auto cleanup = CleanupPrompt::request("one two three", 60s);
    auto status = test::await(io, model->generateWithStatus(cleanup));
    ASSERT_FALSE(status.error) << describe(status.error);
    EXPECT_TRUE(status.value->hitTokenLimit);
    EXPECT_FALSE(status.value->text.empty());

    EXPECT_EQ(test::kindOf(test::await(io, model->clean("one two three")).error), CleanupError::Kind::badResponse);

    GenerationRequest notes { "Write notes.", "one two three", 5, Effort::low, 0, 60s };
    auto generated = test::await(io, model->generate(notes));
    ASSERT_FALSE(generated.error) << describe(generated.error);
    EXPECT_FALSE(generated.value->empty());

    // Sampling at a temperature still answers within the limit.
    notes.temperature = 0.7f;
    auto sampled = test::await(io, model->generateWithStatus(notes));
    ASSERT_FALSE(sampled.error) << describe(sampled.error);
    EXPECT_TRUE(sampled.value->hitTokenLimit);
}

TEST(MLXCleanupModelWithAModel, NothingLeftToSayIsABadResponse)
{
    // GIVEN a model for which every token ends the answer
    asio::io_context io;
    test::TempDir dir;
    auto model = installed(dir, "tiny-qwen3");
    const auto configPath = model->repositoryFolder() / "config.json";
    auto config = nlohmann::json::parse(std::ifstream(configPath));
    config["eos_token_id"] = nlohmann::json::array();
    for (int id = 0; id < config["vocab_size"].get<int>(); ++id) {
        config["eos_token_id"].push_back(id);
    }
    std::ofstream(configPath) << config.dump();

    EXPECT_EQ(test::kindOf(test::await(io, model->clean("hello there")).error), CleanupError::Kind::badResponse);
    EXPECT_EQ(test::kindOf(test::await(io, model->generate({ "s", "p", 10, Effort::low, 0, 60s })).error),
              CleanupError::Kind::badResponse);
}

TEST(MLXCleanupModelWithAModel, CancellingTheCallerEndsTheGenerationWithTheCancellationError)
{
    asio::io_context io;
    test::TempDir dir;
    auto model = installed(dir, "tiny-qwen3");
    ASSERT_FALSE(test::awaitVoid(io, model->prepare()).error);

    GenerationRequest longOne { "s", "count forever", 100000, Effort::low, 0, 600s };
    std::exception_ptr error;
    bool finished = false;
    auto task = spawnTask(io.get_executor(), [&]() -> asio::awaitable<void> { co_await model->generate(longOne); },
                          [&](std::exception_ptr e) {
                              error = e;
                              finished = true;
                          });
    test::runUntil(io, [] { return false; }, 300ms);
    task.cancel();
    ASSERT_TRUE(test::runUntil(io, [&] { return finished; }, 10s));
    EXPECT_TRUE(isCancellation(error)) << describe(error);

    // The MLX thread is free again at once: a short generation is not stuck behind the long one.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(test::await(io, model->generate({ "s", "p", 3, Effort::low, 0, 60s })).error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(MLXCleanupModelWithAModel, UnloadGivesTheMemoryBack)
{
    asio::io_context io;
    test::TempDir dir;
    auto model = installed(dir, "tiny-qwen3");
    // Resident memory, read once everything queued on the MLX thread (releases) has run.
    auto memory = [&] {
        std::function<std::size_t(const std::atomic<bool>&)> read = [](const std::atomic<bool>&) {
            std::ifstream statm("/proc/self/statm");
            std::size_t pages = 0, resident = 0;
            statm >> pages >> resident;
            return resident * std::size_t(::sysconf(_SC_PAGESIZE));
        };
        auto o = test::await(io, model->worker()->run(std::move(read)));
        EXPECT_FALSE(o.error) << describe(o.error);
        return o.value.value_or(0);
    };
    // The last reference to a container can go a moment after unload() returns (a finishing
    // generation holds it): read until the memory is down to `limit`, for at most 5 s.
    auto settled = [&](std::size_t limit) {
        auto now = memory();
        for (int i = 0; i < 100 && now > limit; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = memory();
        }
        return now;
    };
    // A first round pages in the code and the one-off state of MLX itself.
    ASSERT_FALSE(test::await(io, model->generate({ "s", "p", 3, Effort::low, 0, 60s })).error);
    const auto firstLoaded = memory();
    test::awaitVoid(io, model->unload());

    const auto before = settled(firstLoaded - 5'000'000);
    ASSERT_FALSE(test::await(io, model->generate({ "s", "p", 3, Effort::low, 0, 60s })).error);
    const auto loaded = memory();
    EXPECT_GT(loaded, before + 5'000'000) << "the tiny model's weights are about 7 MB, its tokenizer more";

    test::awaitVoid(io, model->unload());
    const auto after = settled(before + before / 10);
    std::cout << "resident before " << before << ", loaded " << loaded << ", after unload " << after << "\n";
    EXPECT_LE(after, before + before / 10);
}

TEST(MLXCleanupModelWithAModel, DownloadsFromTheHubAndRecoversFromAFailedLoad)
{
    asio::io_context io;
    test::TempDir dir;
    // GIVEN a broken installation of a real hub repository, which failed to load
    auto model = std::make_shared<MLXCleanupModel>("HuggingFaceTB/SmolLM2-135M-Instruct", dir / "notes", 60s);
    std::filesystem::create_directories(model->repositoryFolder());
    for (const char* name : { "config.json", "tokenizer.json", "model.safetensors", ".installed" }) {
        std::ofstream(model->repositoryFolder() / name) << "{}";
    }
    EXPECT_EQ(test::kindOf(test::awaitVoid(io, model->prepare()).error), CleanupError::Kind::unavailable);
    EXPECT_EQ(test::kindOf(test::awaitVoid(io, model->prepare()).error), CleanupError::Kind::unavailable);
    EXPECT_EQ(model->loadsStarted(), 1);

    // WHEN it is downloaded again
    std::vector<double> fractions;
    std::mutex lock;
    auto download = test::awaitVoid(io, model->download([&](double f) {
        std::lock_guard guard(lock);
        fractions.push_back(f);
    }), 300s);
    ASSERT_FALSE(download.error) << describe(download.error);

    // THEN only weights and JSON came, the marker is written, and the model loads (in floats)
    EXPECT_TRUE(model->isInstalled());
    EXPECT_FALSE(std::filesystem::exists(model->repositoryFolder() / "README.md"));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    auto prepared = test::awaitVoid(io, model->prepare());
    EXPECT_FALSE(prepared.error) << describe(prepared.error);
    EXPECT_EQ(model->loadsStarted(), 2);
}

TEST(MLXCleanupModelWithAModel, AnIncompleteDownloadWritesNoMarker)
{
    // An image model: weights and config but no tokenizer.json.
    asio::io_context io;
    test::TempDir dir;
    auto model = std::make_shared<MLXCleanupModel>("timm/resnet18.a1_in1k", dir / "cleanup", 5s);
    auto outcome = test::awaitVoid(io, model->download({}), 300s);
    ASSERT_TRUE(outcome.error);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_such_file_or_directory));
    } catch (...) {
        ADD_FAILURE() << describe(outcome.error);
    }
    EXPECT_TRUE(std::filesystem::exists(model->repositoryFolder() / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(model->markerURL()));
    EXPECT_FALSE(model->isInstalled());
}
