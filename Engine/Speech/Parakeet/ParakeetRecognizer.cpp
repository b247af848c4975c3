/*
 * Turns a sample buffer into text and timed tokens, window by window. Loading reads the config
 * first, since the vocabulary and weights are checked or built against it, and hands out a shared
 * const object. For recognition the window plan splits the buffer, each window runs through
 * features, encoder and decoder on its own, and neighbouring results are joined at a cut time so
 * that a word heard in both is taken from one side. A stop request leaves as a thrown Cancelled,
 * so no partial result is returned.
 */
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"

#include "Base/Error.h"
#include "Engine/Speech/Parakeet/ParakeetDecoder.h"
#include "Engine/Speech/Parakeet/ParakeetEncoder.h"
#include "Engine/Speech/Parakeet/ParakeetLoadError.h"
#include "Engine/Speech/Whisper/WhisperBlas.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>

namespace corvane {

namespace {

// An empty function means the caller cannot cancel; it has to be tested first, as calling an empty
// std::function throws.
void stopIfAsked(const std::function<bool()>& shouldStop)
{
    if (shouldStop && shouldStop()) {
        throw Cancelled();
    }
}

double middle(const ParakeetWord& word)
{
    return (word.start + word.end) / 2;
}

} // namespace

const std::vector<std::string>& ParakeetRecognizer::hintLanguages()
{
    static const std::vector<std::string> codes { "en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv",
                                                  "fi", "hu", "et", "lv", "lt", "mt", "pl", "cs", "sk", "sl",
                                                  "hr", "bs", "ru", "uk", "be", "bg", "sr", "el" };
    return codes;
}

const std::vector<std::string>& ParakeetRecognizer::files()
{
    static const std::vector<std::string> names { "config.json", "processor_config.json", "tokenizer.json",
                                                  "model.safetensors" };
    return names;
}

// features_ is built from the member config_, not from the parameter, which has been moved from by
// then; config_ must therefore stay declared before features_.
ParakeetRecognizer::ParakeetRecognizer(ParakeetConfig config, std::shared_ptr<const ParakeetWeights> weights,
                                       ParakeetVocabulary vocabulary)
    : config_(std::move(config)), weights_(std::move(weights)), vocabulary_(std::move(vocabulary)), features_(config_)
{
}

std::shared_ptr<const ParakeetRecognizer> ParakeetRecognizer::load(const std::filesystem::path& folder,
                                                                   kernels::LinearPrecision precision)
{
    auto config = ParakeetConfig::read(folder);
    auto vocabulary = ParakeetVocabulary::load(folder, config.blankID, config.vocabSize);
    // The precision has to be settled before the weights are loaded, because they are loaded for
    // that precision.
    if (!kernels::packedLinearAvailable(precision)) {
        precision = kernels::LinearPrecision::float32; // AVX-512 without its bfloat16 products
    }
    auto weights = std::make_shared<const ParakeetWeights>(ParakeetWeights::load(folder, config, precision));
    prepareWhisperBlas(); // the process's one BLAS set-up (threads), shared with Whisper
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<const ParakeetRecognizer>(
        new ParakeetRecognizer(std::move(config), std::move(weights), std::move(vocabulary)));
}

// The copy shares the weights through their pointer, while the config and vocabulary are copied
// and the front end is built again. The plan is set before the object is handed out as const.
std::shared_ptr<const ParakeetRecognizer> ParakeetRecognizer::withWindowPlan(ParakeetWindowPlan plan) const
{
    auto copy = std::shared_ptr<ParakeetRecognizer>(new ParakeetRecognizer(config_, weights_, vocabulary_));
    copy->plan_ = plan;
    return copy;
}

std::vector<ParakeetToken> ParakeetRecognizer::recognizeWindow(const std::vector<float>& samples, std::size_t begin,
                                                               std::size_t end,
                                                               const std::function<bool()>& shouldStop) const
{
    auto features = features_.compute(samples.data() + begin, end - begin);
    // Too short a stretch gives zero frames and ends here, before the encoder sees an empty input.
    if (features.shape(1) == 0) {
        return {};
    }
    stopIfAsked(shouldStop);
    auto encoded = parakeetEncode(*weights_, config_, features, [&shouldStop] { stopIfAsked(shouldStop); });
    // A new decoder for each window means that no state crosses a seam; windows agree only through
    // the merge in recognize().
    ParakeetDecoder decoder(*weights_, config_);
    const auto emitted = decoder.decode(encoded.data<float>(), encoded.shape(0), shouldStop);
    // Emitted positions count encoder frames from the start of the window. With begin 160000 at
    // 16000 Hz the offset is 10 s, and a token at frame 5 lasting 2 frames spans 10 s + 5 frames
    // to 10 s + 7 frames.
    const double offset = double(begin) / config_.sampleRate;
    const double frame = config_.secondsPerFrame();
    std::vector<ParakeetToken> tokens;
    for (const auto& e : emitted) {
        if (vocabulary_.isSpecial(e.id)) {
            continue;
        }
        tokens.push_back({ e.id, vocabulary_.piece(e.id), offset + e.frame * frame,
                           offset + (e.frame + e.duration) * frame });
    }
    return tokens;
}

ParakeetResult ParakeetRecognizer::recognize(const std::vector<float>& samples, const std::optional<std::string>&,
                                             const std::function<bool()>& shouldStop) const
{
    // With no windows the loop is skipped and the result has empty text and no tokens.
    const auto windows = plan_.windows(samples.size());
    std::vector<ParakeetToken> kept;
    std::vector<ParakeetToken> previous; // the tokens of the window before, not yet kept
    for (std::size_t w = 0; w < windows.size(); ++w) {
        auto tokens = recognizeWindow(samples, windows[w].begin, windows[w].end, shouldStop);
        if (w == 0) {
            previous = std::move(tokens);
            continue;
        }
        // Mend the seam between windows w − 1 and w.
        const double overlapStart = double(windows[w].begin) / config_.sampleRate;
        const double overlapEnd = double(windows[w - 1].end) / config_.sampleRate;
        const auto earlierWords = ParakeetVocabulary::words(previous);
        const double cut = plan_.cut(earlierWords, overlapStart, overlapEnd);
        for (const auto& word : earlierWords) {
            // The two tests are complementary: a middle before the cut stays with the earlier
            // window, one at or after it goes to the later. With a cut at 10.3 s, a word that both
            // windows place at 10.0 to 10.4 s (middle 10.2) is kept from the earlier one only.
            if (middle(word) < cut) {
                kept.insert(kept.end(), previous.begin() + std::ptrdiff_t(word.firstToken),
                            previous.begin() + std::ptrdiff_t(word.firstToken + word.tokenCount));
            }
        }
        std::vector<ParakeetToken> later;
        for (const auto& word : ParakeetVocabulary::words(tokens)) {
            if (middle(word) >= cut) {
                later.insert(later.end(), tokens.begin() + std::ptrdiff_t(word.firstToken),
                             tokens.begin() + std::ptrdiff_t(word.firstToken + word.tokenCount));
            }
        }
        // Only what survived this seam is carried on, and it may still be trimmed at the next one,
        // so it does not go into kept yet.
        previous = std::move(later);
    }
    // The last window has no seam after it, so its remaining tokens are taken whole.
    kept.insert(kept.end(), previous.begin(), previous.end());
    ParakeetResult result;
    std::vector<int> ids;
    for (const auto& token : kept) {
        ids.push_back(token.id);
    }
    // Decoding all ids in one go strips just the very first space; decoding per window would lose
    // the space between words at each seam.
    result.text = vocabulary_.decode(ids);
    result.tokens = std::move(kept);
    return result;
}

} // namespace corvane
