/*
 * Checks how a speaker model on disk is loaded, kept, shared, dropped and used, without any
 * download. Most tests first put the tiny model and its marker in a temporary folder, then drive
 * SpeakerModels through coroutines that the fixture runs to completion on its io_context. Results
 * come back as a value or an error, so a failed load can be checked by type. Live diarizers load
 * the model and keep it for the next caller, while diarizing a whole recording keeps nothing.
 */
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Sortformer/CheckpointError.h"
#include "Engine/Speech/Sortformer/SpeakerModels.h"
#include "tests/Engine/Speech/Sortformer/SortformerFixtures.h"
#include "tests/support/RunAwaitable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <mutex>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Spans = std::vector<SpeakerSpan>;

//! A `speakers` folder holding the tiny model as a download leaves it.
void install(const fs::path& directory)
{
    NemoArchive::unpack(test::sortformerFixtures / "sortformer-tiny.nemo", directory / "sortformer");
    // The unnamed stream creates an empty file and closes it at once. The marker sits beside the
    // model's folder, not in it, and unpacking comes first because it creates the directory that
    // the marker goes into.
    std::ofstream(directory / ".install");
}

class SpeakerModelsTest : public testing::Test {
protected:
    // T has to be named at the call, since it cannot be deduced from a lambda passed as a
    // std::function. The optional hook gets the task's handle while the work runs, which is how a
    // test cancels it midway.
    template <class T>
    test::Awaited<T> run(std::function<asio::awaitable<T>()> work, std::function<void(const TaskHandle&)> whileRunning = {})
    {
        return test::runAwaitable<T>(io, std::move(work), std::chrono::seconds(60), std::move(whileRunning));
    }

    // Reduces the diarizer to whether one was made and drops it at once. A failed load leaves its
    // exception in the error, so the same helper serves the success and failure checks.
    test::Awaited<bool> diarizerMade(SpeakerModels& models)
    {
        return run<bool>([&]() -> asio::awaitable<bool> { co_return (co_await models.makeLiveDiarizer()) != nullptr; });
    }

    // Dereferences the value without checking it, so it relies on hasKeptModel finishing without
    // an error.
    bool kept(SpeakerModels& models) { return *run<bool>([&] { return models.hasKeptModel(); }).value; }

    asio::io_context io;
    test::TempDir dir;
};

TEST_F(SpeakerModelsTest, WithoutTheMarkerNothingLoads)
{
    // The model's files are all there; only the marker is missing.
    SpeakerModels models(dir / "speakers");
    NemoArchive::unpack(test::sortformerFixtures / "sortformer-tiny.nemo", dir / "speakers" / "sortformer");
    EXPECT_FALSE(models.isInstalled());
    // Comparing the optional with false also fails when the call threw, which EXPECT_FALSE on the
    // optional would let through.
    EXPECT_EQ(run<bool>([&] { return models.isDownloaded(); }).value, false);

    // The comparison covers both the error's type and the model it names; another error type would
    // not compare equal.
    EXPECT_EQ(diarizerMade(models).errorAs<ModelNotReady>(), ModelNotReady(ModelID::speakers));
    EXPECT_TRUE(run<bool>([&]() -> asio::awaitable<bool> {
                    co_await models.prepare();
                    co_return true;
                }).value)
        << "prepare swallows the error";
    EXPECT_FALSE(kept(models));
    // Asked again after prepare, to show that the swallowed failure left no state that changes the
    // answer.
    EXPECT_EQ(diarizerMade(models).errorAs<ModelNotReady>(), ModelNotReady(ModelID::speakers));
    // One second of silence at 16,000 samples a second: the input is valid, so the missing marker
    // is what makes the call fail.
    const auto whole = run<Spans>([&] { return models.diarize(std::vector<float>(16000, 0.0f)); });
    EXPECT_EQ(whole.errorAs<ModelNotReady>(), ModelNotReady(ModelID::speakers));
}

TEST_F(SpeakerModelsTest, LiveDiarizersShareTheKeptModelAndOutliveAnUnload)
{
    install(dir / "speakers");
    SpeakerModels models(dir / "speakers");
    EXPECT_TRUE(models.isInstalled());
    run<bool>([&]() -> asio::awaitable<bool> {
        co_await models.prepare();
        co_return true;
    });
    EXPECT_TRUE(kept(models));

    auto made = run<std::shared_ptr<SortformerLiveDiarizer>>([&]() -> asio::awaitable<std::shared_ptr<SortformerLiveDiarizer>> {
        co_return co_await models.makeLiveDiarizer();
    });
    // Checks the optional and then the pointer inside it, because the next line dereferences both.
    ASSERT_TRUE(made.value && *made.value) << describe(made.error);
    // This shared pointer keeps the diarizer alive across the unload below.
    auto diarizer = *made.value;
    run<bool>([&]() -> asio::awaitable<bool> {
        co_await models.unload();
        co_return true;
    });
    EXPECT_FALSE(kept(models));
    // The diarizer made before the unload still runs on its own model.
    const auto& audio = test::turnsAudio();
    // Feeds 25 s of audio (400,000 / 16,000). The spans returned here are ignored; the check is on
    // what finish still gives.
    diarizer->feed(std::span(audio).subspan(0, 400000));
    EXPECT_FALSE(diarizer->finish().empty());
    // The next diarizer loads the model again.
    EXPECT_TRUE(diarizerMade(models).value);
    EXPECT_TRUE(kept(models));

    run<bool>([&]() -> asio::awaitable<bool> {
        co_await models.remove();
        co_return true;
    });
    // Removing takes the whole speakers folder, marker included, so the next load reports a model
    // that is not ready instead of a read error.
    EXPECT_FALSE(fs::exists(dir / "speakers"));
    EXPECT_FALSE(kept(models));
    EXPECT_EQ(diarizerMade(models).errorAs<ModelNotReady>(), ModelNotReady(ModelID::speakers));
}

TEST_F(SpeakerModelsTest, AModelThatCannotBeReadIsReported)
{
    install(dir / "speakers");
    // Cut the checkpoint: the marker says downloaded, the files say otherwise.
    const auto checkpoint = dir / "speakers" / "sortformer" / "model_weights.ckpt";
    // Half the file is still there to be opened, so the failure comes from reading its content and
    // must surface as CheckpointError, not ModelNotReady.
    fs::resize_file(checkpoint, fs::file_size(checkpoint) / 2);
    SpeakerModels models(dir / "speakers");
    EXPECT_TRUE(diarizerMade(models).errorAs<CheckpointError>().has_value());
    const auto whole = run<Spans>([&] { return models.diarize(std::vector<float>(16000, 0.0f)); });
    EXPECT_TRUE(whole.errorAs<CheckpointError>().has_value());
    run<bool>([&]() -> asio::awaitable<bool> {
        co_await models.prepare();
        co_return true;
    });
    // A load that failed inside prepare must not leave a half-read model behind as the kept one.
    EXPECT_FALSE(kept(models));
}

TEST_F(SpeakerModelsTest, DiarizesAWholeRecordingInTenSecondChunks)
{
    install(dir / "speakers");
    SpeakerModels models(dir / "speakers");
    std::mutex lock;
    std::vector<std::size_t> chunks;
    models.observeChunks([&](std::size_t n) {
        // The observer may be called on the thread doing the work, so the vector is guarded.
        std::lock_guard guard(lock);
        chunks.push_back(n);
    });
    const auto& audio = test::turnsAudio();
    const std::vector<float> recording(audio.begin(), audio.begin() + 400000); // 25 s
    const auto result = run<Spans>([&] { return models.diarize(recording); });
    ASSERT_TRUE(result.value) << describe(result.error);
    // Ten seconds are 160,000 samples, so 400,000 split into two full chunks and a last one of
    // 80,000. The short chunk is passed on as it is, not padded to full length.
    EXPECT_EQ(chunks, (std::vector<std::size_t> { 160000, 160000, 80000 }));
    EXPECT_FALSE(result.value->empty());
    EXPECT_TRUE(std::is_sorted(result.value->begin(), result.value->end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));
    // The same turns as a live diarizer fed the same audio, sorted by start.
    SortformerLiveDiarizer live(test::tinySortformer());
    // The live diarizer hands out some spans while it is fed and the rest on finish, so both parts
    // are needed to match the whole-recording result.
    auto expected = live.feed(recording).spans;
    const auto rest = live.finish();
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The stable sort keeps spans with equal starts in the order they were produced, which the
    // exact comparison below depends on.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    EXPECT_EQ(*result.value, expected);
    EXPECT_FALSE(kept(models)) << "whole-recording diarization keeps nothing";

    // Emptied first, so that a chunk reported for the empty recording would show up.
    chunks.clear();
    const auto empty = run<Spans>([&] { return models.diarize({}); });
    ASSERT_TRUE(empty.value) << describe(empty.error);
    EXPECT_TRUE(empty.value->empty());
    EXPECT_TRUE(chunks.empty());
}

TEST_F(SpeakerModelsTest, CancellingStopsAtTheNextChunk)
{
    install(dir / "speakers");
    SpeakerModels models(dir / "speakers");
    // Shared with the work's thread, which may outlive a failing test.
    auto seen = std::make_shared<std::atomic<int>>(0);
    models.observeChunks([seen](std::size_t) { ++*seen; });
    const auto& audio = test::turnsAudio();
    const auto result = run<Spans>([&] { return models.diarize(audio); },
                                   [&](const TaskHandle& task) {
                                       // Waiting for two chunks makes sure the work is under way
                                       // when it is cancelled, so this is not a task stopped
                                       // before it began.
                                       if (*seen >= 2) {
                                           task.cancel();
                                       }
                                   });
    EXPECT_TRUE(isCancellation(result.error)) << describe(result.error);
    EXPECT_FALSE(result.value);
    // Wait for the work to notice, then check it stopped well before the end (19 chunks).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The bound of 10 leaves room for chunks processed between the second one and the moment the
    // cancellation is noticed.
    EXPECT_LT(seen->load(), 10);
}

TEST_F(SpeakerModelsTest, AReplacementForWholeRecordingsNeverTouchesTheModel)
{
    std::vector<float> given;
    // Nothing is installed in this folder, so a call that tried to load the model would fail with
    // ModelNotReady. Success shows that the replacement alone gave the answer.
    SpeakerModels models(dir / "speakers", [&](std::vector<float> samples) -> asio::awaitable<Spans> {
        given = std::move(samples);
        co_return Spans { { 2, 0.5, 1.5 } };
    });
    const auto result = run<Spans>([&] { return models.diarize({ 1.0f, 2.0f }); });
    ASSERT_TRUE(result.value) << describe(result.error);
    EXPECT_EQ(*result.value, (Spans { { 2, 0.5, 1.5 } }));
    EXPECT_EQ(given, (std::vector<float> { 1.0f, 2.0f }));
}

} // namespace
} // namespace corvane
