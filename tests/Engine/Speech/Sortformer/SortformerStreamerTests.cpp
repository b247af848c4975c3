#include "Engine/Speech/Sortformer/SortformerStreamer.h"
#include "tests/Engine/Speech/Sortformer/SortformerFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane {
namespace {

std::vector<float> stream(std::span<const float> audio, std::size_t piece)
{
    SortformerStreamer streamer(test::tinySortformer());
    std::vector<float> out;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const auto part = streamer.feed(audio.subspan(at, std::min(piece, audio.size() - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto rest = streamer.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// GIVEN the reference model and its streaming probabilities on three minutes of voices in
// turns (the FIFO overflows and the speaker cache is compressed several times)
// WHEN the same audio is streamed through our step
// THEN every frame's probabilities agree within 1e-3
TEST(SortformerStreamer, MatchesTheReferenceStreamingStep)
{
    const auto expected = test::oracleProbabilities("streaming");
    const auto got = stream(test::turnsAudio(), 16000);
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
    RecordProperty("worst", std::to_string(worst));
    std::printf("worst difference %g at frame %zu\n", double(worst), worstAt / 4);
    EXPECT_LE(worst, 1e-3f) << "frame " << worstAt / 4 << " speaker " << worstAt % 4;
}

} // namespace
} // namespace corvane
