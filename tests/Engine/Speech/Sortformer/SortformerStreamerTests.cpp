#include "Engine/Kernels/KernelPath.h"
#include "Engine/Speech/Sortformer/SortformerStreamer.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"
#include "tests/Engine/Speech/Sortformer/SortformerFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

std::vector<float> stream(std::shared_ptr<const SortformerModel> model, std::span<const float> audio, std::size_t piece)
{
    SortformerStreamer streamer(std::move(model));
    std::vector<float> out;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const auto part = streamer.feed(audio.subspan(at, std::min(piece, audio.size() - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto rest = streamer.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

//! The largest difference from the reference's streaming probabilities.
void expectReferenceProbabilities(const std::vector<float>& got)
{
    const auto expected = test::oracleProbabilities("streaming");
    ASSERT_EQ(got.size(), expected.size());
    float worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const float diff = std::abs(got[i] - expected[i]);
        if (diff > worst) {
            worst = diff;
            worstAt = i;
        }
    }
    ::testing::Test::RecordProperty("worst", std::to_string(worst));
    std::printf("worst difference %g at frame %zu\n", double(worst), worstAt / 4);
    EXPECT_LE(worst, 1e-3f) << "frame " << worstAt / 4 << " speaker " << worstAt % 4;
}

// GIVEN the reference model and its streaming probabilities on three minutes of voices in
// turns (the FIFO overflows and the speaker cache is compressed several times)
// WHEN the same audio is streamed through our step
// THEN every frame's probabilities agree within 1e-3
TEST(SortformerStreamer, MatchesTheReferenceStreamingStep)
{
    expectReferenceProbabilities(stream(test::tinySortformer(), test::turnsAudio(), 16000));
}

// The same on MLX's operations alone, weights as stored: what a processor without our
// kernels runs.
TEST(SortformerStreamer, MatchesTheReferenceOnMlxOperations)
{
    test::TempDir dir;
    NemoArchive::unpack(test::sortformerFixtures / "sortformer-tiny.nemo", dir.path());
    const auto model = SortformerModel::load(dir.path(), std::nullopt);
    kernels::forcePath(kernels::KernelPath::scalar);
    kernels::useMlxOperations(true);
    const auto got = stream(model, test::turnsAudio(), 16000);
    kernels::useMlxOperations(false);
    test::restoreKernelDefaults();
    expectReferenceProbabilities(got);
}

} // namespace
} // namespace corvane
