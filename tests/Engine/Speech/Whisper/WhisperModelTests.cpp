#include "Engine/Models/ModelNotReady.h"
#include "Engine/Speech/SpeechRouter.h"
#include "Engine/Speech/Whisper/WhisperLogMel.h"
#include "Engine/Speech/Whisper/WhisperModel.h"
#include "Engine/Speech/Whisper/WhisperRecognizer.h"
#include "Engine/Speech/Whisper/WhisperVariants.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/WhisperTestModel.h"

#include <gtest/gtest.h>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

using namespace corvane;

namespace {

std::string transcribe(const std::vector<float>& samples, std::optional<Language> language)
{
    return test::syncAwait(test::sharedTinyWhisper()->transcribe(samples, std::move(language)));
}

bool containsAll(const std::string& text, const std::vector<std::string>& expected)
{
    const auto heard = test::words(text);
    return std::all_of(expected.begin(), expected.end(), [&](const std::string& word) {
        return std::find(heard.begin(), heard.end(), word) != heard.end();
    });
}

std::vector<float> concatenate(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace

TEST(WhisperFrontEnd, FilterbankMatchesTheOneShippedWithTheModel)
{
    const auto folder = test::sharedTinyWhisper()->folder();
    std::ifstream in(folder / "preprocessor_config.json");
    const auto json = nlohmann::json::parse(in);
    const auto& shipped = json.at("mel_filters");
    const auto mine = WhisperLogMel::filterbank(80);
    ASSERT_EQ(shipped.size(), 80u);
    ASSERT_EQ(shipped[0].size(), 201u);
    float worst = 0;
    for (std::size_t m = 0; m < 80; ++m) {
        for (std::size_t k = 0; k < 201; ++k) {
            worst = std::max(worst, std::abs(mine[m * 201 + k] - shipped[m][k].get<float>()));
        }
    }
    EXPECT_LT(worst, 1e-6f);
}

TEST(WhisperFromTheHub, SpeaksEnglishAndGermanWords)
{
    // GIVEN espeak-ng sentences in two voices WHEN transcribed with and without a language
    // THEN the content words come back (the tiny model may slip on a word or two).
    const auto english = test::speak("Please call Stella and ask her to bring these things with her from the store.");
    auto text = transcribe(english, Language { "en" });
    EXPECT_TRUE(containsAll(text, { "please", "call", "bring", "things", "store" })) << text;
    const auto female = test::speak("I would like to book a table for two people tomorrow evening.", "en+f3");
    text = transcribe(female, std::nullopt);
    EXPECT_TRUE(containsAll(text, { "like", "two", "people", "tomorrow", "evening" })) << text;
    const auto german = test::speak("Guten Morgen, wie geht es dir heute?", "de");
    text = transcribe(german, Language { "de" });
    EXPECT_TRUE(containsAll(text, { "guten", "morgen", "wie", "geht" })) << text;
}

TEST(WhisperFromTheHub, JapaneseRoutesToWhisperAndComesBackInJapanese)
{
    const Language japanese { "ja" };
    ASSERT_EQ(SpeechRouter::model(japanese), ModelID::whisper);
    const auto samples = test::speak("こんにちは。わたしは がくせい です。よろしく おねがいします。", "ja");
    const auto text = transcribe(samples, japanese);
    // Hiragana, katakana and the CJK ideographs are three-byte UTF-8 starting E3 to E9.
    const auto cjk = std::count_if(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xE3 && b <= 0xE9;
    });
    EXPECT_GE(cjk, 3) << text;
}

TEST(WhisperFromTheHub, WordErrorRateIsWithinOnePointOfTheReference)
{
    // The reference transcripts were made by the reference implementation on the same
    // weights and the same fixtures (tests/Engine/Speech/whisper_oracle.py --fixtures).
    const std::filesystem::path fixtures = CORVANE_SOURCE_DIR "/tests/Engine/Speech/Whisper/fixtures";
    std::map<std::string, std::string> reference;
    std::ifstream oracle(fixtures / "reference-whisper-tiny.tsv");
    for (std::string line; std::getline(oracle, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) reference[line.substr(0, tab)] = line.substr(tab + 1);
    }
    std::vector<std::string> truth, ours, theirs;
    std::ifstream sentences(fixtures / "sentences.tsv");
    for (std::string line; std::getline(sentences, line);) {
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        const auto key = line.substr(0, a), voice = line.substr(a + 1, b - a - 1), text = line.substr(b + 1);
        ASSERT_TRUE(reference.contains(key)) << key;
        const auto heard = transcribe(test::speak(text, voice), Language { voice.substr(0, 2) });
        for (const auto& w : test::words(text)) truth.push_back(w);
        for (const auto& w : test::words(heard)) ours.push_back(w);
        for (const auto& w : test::words(reference[key])) theirs.push_back(w);
        std::cerr << key << ": " << heard << "\n";
    }
    ASSERT_GE(truth.size(), 60u);
    const double mine = test::wordErrorRate(truth, ours);
    const double oracleRate = test::wordErrorRate(truth, theirs);
    std::cerr << "word error rate " << mine << " %, reference " << oracleRate << " %\n";
    EXPECT_LE(std::abs(mine - oracleRate), 1.0);
}

TEST(WhisperFromTheHub, SilenceLowNoiseAndEmptyInputGiveNoText)
{
    EXPECT_EQ(transcribe({}, std::nullopt), "");
    EXPECT_EQ(transcribe(test::silence(8.0), std::nullopt), "");
    EXPECT_EQ(transcribe(test::noise(8.0, 0.003f), Language { "ja" }), "");
    EXPECT_EQ(transcribe(std::vector<float>(100, 0.5f), std::nullopt), ""); // a few milliseconds
}

TEST(WhisperFromTheHub, LongAudioIsTranscribedWindowByWindowWithTimestamps)
{
    // Three sentences spread over 70 s: each 30 s window decodes its share, and the
    // timestamps place every sentence where it is spoken.
    const auto first = test::speak("Please call Stella and ask her to bring these things with her from the store.");
    const auto second = test::speak("Our meeting starts in the morning in the main conference room.");
    const auto samples = concatenate({ first, test::silence(28.0), second, test::silence(28.0),
                                       test::speak("Thank you very much.") });
    ASSERT_GT(samples.size(), 16000u * 62);
    auto recognizer = test::syncAwait(test::sharedTinyWhisper()->load());
    WhisperDecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    const auto result = recognizer->transcribe(samples, options);
    EXPECT_TRUE(containsAll(result.text, { "please", "bring", "things", "store", "meeting", "morning", "conference",
                                           "thank" }))
        << result.text;
    const double secondStart = double(first.size()) / 16000 + 28.0;
    const double thirdStart = secondStart + double(second.size()) / 16000 + 28.0;
    auto spokenAt = [&](const std::string& word) {
        for (const auto& segment : result.segments) {
            const auto heard = test::words(segment.text);
            if (std::find(heard.begin(), heard.end(), word) != heard.end()) return segment;
        }
        return WhisperSegment { -100, -100, "" };
    };
    // Whisper's timestamps are coarse (a window often opens at 0.00 over a short pause), so
    // each sentence's segment must cover its onset and begin at most 5 s before it.
    for (const auto& [word, onset] : { std::pair { "please", 0.0 }, { "meeting", secondStart }, { "thank", thirdStart } }) {
        const auto segment = spokenAt(word);
        EXPECT_GE(segment.start, onset - 5.0) << word;
        EXPECT_LE(segment.start, onset + 1.0) << word;
        EXPECT_GT(segment.end, onset + 1.0) << word;
    }
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        EXPECT_LE(result.segments[i].start, result.segments[i].end);
        if (i > 0) {
            EXPECT_GE(result.segments[i].start, result.segments[i - 1].start);
        }
    }
}

TEST(WhisperFromTheHub, ACodeTheModelDoesNotKnowIsDetectedInstead)
{
    // GIVEN English speech and codes that name no language of the model
    const auto samples = test::speak("Good morning, everyone.");
    auto recognizer = test::syncAwait(test::sharedTinyWhisper()->load());
    WhisperDecodingOptions english;
    english.language = "en";
    english.detectLanguage = false;
    const auto expected = recognizer->transcribe(samples, english);
    for (const auto* code : { "EN", "en-US", "" }) {
        // WHEN transcribed with one, as the router passes any code on unchanged
        auto options = english;
        options.language = code;
        const auto result = recognizer->transcribe(samples, options);
        // THEN the language is detected, as with no language at all
        EXPECT_EQ(result.language, "en") << code;
        EXPECT_EQ(result.text, expected.text) << code;
    }
}

TEST(WhisperFromTheHub, ARemainderShorterThanTheWindowClipTimeIsNotDecoded)
{
    // GIVEN a silent 30 s window followed by a word of less than a second
    const auto word = test::speak("Thanks.");
    ASSERT_LT(word.size(), 16000u);
    const auto samples = concatenate({ test::silence(30.0), word });
    auto recognizer = test::syncAwait(test::sharedTinyWhisper()->load());
    WhisperDecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    // WHEN transcribed with the clip time of every transcription, and without one
    const auto clipped = recognizer->transcribe(samples, options);
    options.windowClipTime = 0;
    const auto unclipped = recognizer->transcribe(samples, options);
    // THEN only the unclipped transcription decoded the sliver
    EXPECT_EQ(clipped.text, "");
    EXPECT_TRUE(clipped.segments.empty());
    EXPECT_FALSE(unclipped.text.empty());
    std::cerr << "unclipped: " << unclipped.text << "\n";
}

TEST(WhisperFromTheHub, RepetitiveOutputFallsBackToAHigherTemperature)
{
    // A chant of one word decodes into a loop of text that compresses far too well; the
    // compression-ratio check must then decode the window again at a higher temperature.
    std::string chant;
    for (int i = 0; i < 40; ++i) chant += "hello ";
    const auto samples = test::speak(chant, "en", 220);
    auto recognizer = test::syncAwait(test::sharedTinyWhisper()->load());
    WhisperDecodingOptions options;
    options.language = "en";
    options.detectLanguage = false;
    const auto result = recognizer->transcribe(samples, options);
    EXPECT_GE(result.fallbacks, 1) << result.text;
}

TEST(WhisperModelLifecycle, DownloadVerifiesBeforeMarkingAndLoadNeedsTheMarker)
{
    test::TinyWhisperFolder folder;
    auto model = std::make_shared<WhisperModel>(folder.path(), test::tinyVariant);
    EXPECT_FALSE(test::syncAwait(model->isDownloaded()));
    EXPECT_THROW(test::syncAwait(model->transcribe(test::silence(1.0), std::nullopt)), ModelNotReady);
    test::syncAwait(model->prepare()); // swallows ModelNotReady

    std::vector<double> fractions;
    test::syncAwait(model->download([&](double f) { fractions.push_back(f); }));
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / ".install-openai_whisper-tiny"));
    EXPECT_TRUE(test::syncAwait(model->isDownloaded()));
    EXPECT_EQ(model->modelName(), "openai_whisper-tiny");

    // The marker stays but the files go: not downloaded, and a load says not ready instead
    // of failing on missing files.
    std::filesystem::remove(folder.path() / "models" / "openai" / "whisper-tiny"); // the link only
    EXPECT_TRUE(std::filesystem::exists(folder.path() / ".install-openai_whisper-tiny"));
    EXPECT_FALSE(test::syncAwait(model->isDownloaded()));
    EXPECT_THROW(test::syncAwait(model->transcribe(test::silence(1.0), std::nullopt)), ModelNotReady);

    auto unknown = std::make_shared<WhisperModel>(folder.path(), "openai_whisper-huge-v9");
    EXPECT_THROW(test::syncAwait(unknown->download({})), std::exception);
    EXPECT_FALSE(test::syncAwait(unknown->isDownloaded()));
}

TEST(WhisperModelLifecycle, LoadsOnceForConcurrentCallersAndAgainAfterUnload)
{
    test::TinyWhisperFolder folder;
    auto model = std::make_shared<WhisperModel>(folder.path(), test::tinyVariant);
    std::ofstream(folder.path() / ".install-openai_whisper-tiny").close();

    asio::io_context io;
    std::shared_ptr<const WhisperRecognizer> first, second, third;
    auto loadInto = [&](std::shared_ptr<const WhisperRecognizer>& target) {
        asio::co_spawn(io, [&]() -> asio::awaitable<void> { target = co_await model->load(); }, asio::detached);
    };
    loadInto(first);
    loadInto(second);
    ASSERT_TRUE(test::runUntil(io, [&] { return first && second; }, std::chrono::seconds(60)));
    EXPECT_EQ(first, second) << "one load serves both callers";

    // An unload while a load runs discards that load; the waiting caller loads anew.
    test::syncAwait(model->unload());
    loadInto(third);
    io.poll();
    test::syncAwait(model->unload());
    ASSERT_TRUE(test::runUntil(io, [&] { return third != nullptr; }, std::chrono::seconds(60)));
    EXPECT_NE(third, first);
    test::drain(io);

    // Removing deletes the folder (the link, not the cache) and loading then needs a download.
    test::syncAwait(model->remove());
    EXPECT_FALSE(std::filesystem::exists(folder.path()));
    EXPECT_TRUE(std::filesystem::exists(test::sharedTinyWhisper()->folder() / "model.safetensors"));
    EXPECT_THROW(test::syncAwait(model->load()), ModelNotReady);
}
