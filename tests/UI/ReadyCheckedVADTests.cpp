/*
 * Tests a voice-activity detector that runs a readiness step before it passes a call to the
 * detector it wraps. The tests cover three cases: a readiness step that throws, an installed
 * model, and a model folder with nothing in it. Whole-buffer calls and the block-by-block
 * streaming call are both covered, since each has its own way into the base. Where a model is
 * present, the same input goes to the wrapper and to the bare model, and the answers must be
 * equal.
 */
#include "UI/App/ReadyCheckedVAD.h"

#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/Silero/SileroVoiceActivity.h"

#include "tests/support/EnergyVoiceActivity.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using test::syncAwait;

//! The energy test double, counting how often it is asked.
struct CountingDetector : test::EnergyVoiceActivity {
    // Counts calls to the two overrides below. trimToSpeech isn't overridden, so it would add to
    // the count only by going through one of them.
    int calls = 0;
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override
    {
        ++calls;
        co_return ranges(samples);
    }
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override
    {
        ++calls;
        co_return ranges(samples);
    }
};

TEST(ReadyCheckedVAD, FailingEnsureReadyNeverTouchesTheBase)
{
    auto base = std::make_shared<CountingDetector>();
    ReadyCheckedVAD vad(base, []() -> asio::awaitable<void> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine: the
        // error is then raised when the step is awaited, not when the lambda is called.
        throw ModelNotReady(ModelID::vad);
        co_return;
    });
    EXPECT_THROW(syncAwait(vad.detectSpeech(test::silence(1))), ModelNotReady);
    EXPECT_THROW(syncAwait(vad.segmentSpeech(test::silence(1))), ModelNotReady);
    EXPECT_THROW(syncAwait(vad.trimToSpeech(test::silence(1))), ModelNotReady);
    // Zero after three failed calls shows that the readiness step comes before the base is asked,
    // not after or alongside it.
    EXPECT_EQ(base->calls, 0);
}

TEST(ReadyCheckedVAD, ReadyModelAnswersAsItsBase)
{
    test::TempDir dir;
    auto model = test::installedSilero(dir / "vad");
    auto vad = makeReadyCheckedVAD(model);
    auto samples = test::silence(0.5);
    const auto speech = test::speak("A few words to find.");
    // Half a second of silence leads into the speech, so the segment has a start to be found
    // inside the buffer.
    samples.insert(samples.end(), speech.begin(), speech.end());
    const auto ranges = syncAwait(vad->segmentSpeech(samples));
    EXPECT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges, syncAwait(model->segmentSpeech(samples)));
    EXPECT_EQ(syncAwait(vad->detectSpeech(samples)), syncAwait(model->detectSpeech(samples)));

    // The streaming side, block by block, gives the model's own streams and edges.
    VoiceActivityStream checked;
    VoiceActivityStream direct;
    int edges = 0;
    // Takes whole blocks only and leaves a shorter tail out: if a block were 512 samples, a buffer
    // of 1200 would give blocks at 0 and 512, and the last 176 samples would not be sent.
    for (std::size_t at = 0; at + StreamingVoiceActivity::blockSize <= samples.size();
         at += StreamingVoiceActivity::blockSize) {
        const std::vector<float> block(samples.begin() + long(at),
                                       samples.begin() + long(at + StreamingVoiceActivity::blockSize));
        auto [nextChecked, edge] = syncAwait(vad->process(block, checked));
        auto [nextDirect, directEdge] = syncAwait(model->process(block, direct));
        EXPECT_EQ(edge, directEdge);
        EXPECT_EQ(nextChecked, nextDirect);
        edges += edge ? 1 : 0;
        // Each side goes on from its own returned state. Sharing one state would hide a wrapper
        // that returns a wrong one.
        checked = nextChecked;
        direct = nextDirect;
    }
    // Without at least one edge, the comparisons above could pass on two streams that never
    // noticed the speech.
    EXPECT_GE(edges, 1);
}

TEST(ReadyCheckedVAD, ModelNotDownloadedSurfacesUnchanged)
{
    test::TempDir dir;
    auto vad = makeReadyCheckedVAD(std::make_shared<SileroVoiceActivity>(dir / "vad"));
    try {
        syncAwait(vad->segmentSpeech(test::silence(1)));
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the error's id is checked too.
        ADD_FAILURE() << "no error";
    } catch (const ModelNotReady& error) {
        EXPECT_EQ(error.id(), ModelID::vad);
    }
    try {
        syncAwait(vad->process(std::vector<float>(StreamingVoiceActivity::blockSize, 0.0F), {}));
        ADD_FAILURE() << "no error from the streaming side";
    } catch (const ModelNotReady& error) {
        EXPECT_EQ(error.id(), ModelID::vad);
    }
}

} // namespace
} // namespace corvane
