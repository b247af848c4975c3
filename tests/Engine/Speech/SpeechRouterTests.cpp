#include "Engine/Speech/SpeechModel.h"
#include "Engine/Speech/SpeechRouter.h"
#include "Engine/Speech/VoiceActivityDetecting.h"
#include "tests/support/SyncAwait.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvane;

TEST(SpeechRouter, RoutesByExactMembershipOfTheParakeetSet)
{
    struct Case {
        std::optional<std::string> code;
        ModelID expected;
    };
    // Codes are matched exactly, without folding case or cutting off a region: "en" goes to
    // Parakeet, but "EN" and "en-US" go to Whisper. An absent language and an empty code also
    // differ, the first going to Parakeet and the second to Whisper.
    const std::vector<Case> cases {
        { std::nullopt, ModelID::parakeetV3 }, { "en", ModelID::parakeetV3 }, { "de", ModelID::parakeetV3 },
        { "uk", ModelID::parakeetV3 },         { "ja", ModelID::whisper },    { "zh", ModelID::whisper },
        { "no", ModelID::whisper },            { "ca", ModelID::whisper },    { "EN", ModelID::whisper },
        { "en-US", ModelID::whisper },         { "", ModelID::whisper },
    };
    for (const auto& c : cases) {
        const auto language = c.code ? std::optional<Language>(Language { *c.code }) : std::nullopt;
        EXPECT_EQ(SpeechRouter::model(language), c.expected) << c.code.value_or("(automatic)");
    }
    // Pins the size of the set, so adding or removing a language fails here even if no case above
    // names it.
    EXPECT_EQ(SpeechRouter::parakeetLanguages().size(), 25u);
}

namespace {

//! A speech model that answers with a fixed text (the behaviour under test is the default).
class FixedTextModel : public SpeechModel {
public:
    explicit FixedTextModel(std::string text) : text_(std::move(text)) {}
    std::string modelName() const override { return "fixed"; }
    asio::awaitable<std::string> transcribe(std::vector<float>, std::optional<Language>) override { co_return text_; }

private:
    std::string text_;
};

//! A detector that reports fixed ranges.
class FixedRanges : public VoiceActivityDetecting {
public:
    explicit FixedRanges(std::vector<SampleRange> ranges) : ranges_(std::move(ranges)) {}
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float>) override { co_return ranges_; }
    // Gives the same ranges as detectSpeech, so the trimming result does not depend on which of
    // the two is called.
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float>) override { co_return ranges_; }

private:
    std::vector<SampleRange> ranges_;
};

} // namespace

TEST(SpeechModelDefaults, TimedTranscriptionIsOnePieceOverTheBufferWithTheTextUntouched)
{
    FixedTextModel model(" hello there ");
    auto pieces = test::syncAwait(model.transcribeTimed(std::vector<float>(8000), std::nullopt));
    // 8,000 samples at 16,000 a second end at 0.5 s. The spaces around the text must survive.
    EXPECT_EQ(pieces, (std::vector<TimedText> { { 0.0, 0.5, " hello there " } }));
    pieces = test::syncAwait(model.transcribeTimed({}, Language { "ja" }));
    // An empty buffer still gives one piece, of zero length, with the model's text.
    EXPECT_EQ(pieces, (std::vector<TimedText> { { 0.0, 0.0, " hello there " } }));
}

TEST(TrimToSpeech, KeepsFirstToLastSpeechWithMarginsClampedToTheBuffer)
{
    std::vector<float> buffer(48000);
    // Each sample holds its own index, so the first and last values of a trimmed buffer show where
    // it was cut.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = float(i);

    // GIVEN two ranges, in order and out of order: trimmed to 7,600..42,400 with the gap kept.
    for (auto ranges : { std::vector<SampleRange> { { 10000, 20000 }, { 30000, 40000 } },
                         std::vector<SampleRange> { { 30000, 40000 }, { 10000, 20000 } } }) {
        FixedRanges vad(ranges);
        auto trimmed = test::syncAwait(vad.trimToSpeech(buffer));
        ASSERT_TRUE(trimmed);
        // The margin is 2,400 samples on each side: 10,000 - 2,400 = 7,600 and 40,000 + 2,400 =
        // 42,400. The end is exclusive, so the last sample kept is 42,399.
        ASSERT_EQ(trimmed->size(), 34800u);
        EXPECT_EQ(trimmed->front(), 7600.0f);
        EXPECT_EQ(trimmed->back(), 42399.0f);
    }
    // Margins that reach both edges give the buffer back whole.
    FixedRanges edges({ { 1000, 47000 } });
    // Unclamped, the cut would run from -1,400 to 49,400 in a buffer of 48,000.
    EXPECT_EQ(test::syncAwait(edges.trimToSpeech(buffer)), buffer);
    // No speech: absent.
    FixedRanges none({});
    EXPECT_FALSE(test::syncAwait(none.trimToSpeech(buffer)).has_value());
}
