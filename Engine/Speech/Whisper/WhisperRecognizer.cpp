/*
 * Turns samples into text window by window with a loaded Whisper model. `transcribe` walks the
 * recording: it encodes a window, settles the language once, builds the prompt and hands both to
 * `decodeWithFallback`, which repeats `decodeWindow` at rising temperatures until the result is
 * accepted or the attempts run out. `decodeWindow` feeds one token at a time through a fresh
 * cache, masking the logits before each choice. The tokens then decide the segments and how far
 * the next window moves. `load` and `transcribe` hold one process-wide lock for their whole run.
 */
#include "Engine/Speech/Whisper/WhisperRecognizer.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Engine/Kernels/ElementwiseMath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Speech/Whisper/WhisperBlas.h"
#include "Engine/Speech/Whisper/WhisperForward.h"
#include "Engine/Speech/Whisper/WhisperLoadError.h"
#include "Engine/Speech/Whisper/WhisperSegments.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

namespace corvane {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// 160 / 16000 = 0.01 s, so a `seek` of 3000 frames is 30 s.
constexpr double secondsPerFrame = double(WhisperLogMel::hop) / WhisperLogMel::sampleRate;

//! Belt and braces for callers that bypass the worker (tests, benchmarks).
std::mutex& mlxLock()
{
    static std::mutex lock;
    return lock;
}

//! Row `position` of logits holding rows of `vocab` floats.
std::vector<float> rowOf(const std::vector<float>& logits, int position, int vocab)
{
    // Widened before the multiplication, so a large position times the vocabulary does not
    // overflow an int.
    const auto from = logits.begin() + std::ptrdiff_t(position) * vocab;
    return std::vector<float>(from, from + vocab);
}

//! The largest of logits[from, to) (-inf for none), in eight lanes so that it vectorises.
float largest(const std::vector<float>& logits, std::size_t from, std::size_t to)
{
    float lanes[8];
    std::fill(std::begin(lanes), std::end(lanes), negativeInfinity);
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        // A NaN loses every comparison and so never enters a lane.
        for (std::size_t j = 0; j < 8; ++j) lanes[j] = logits[i + j] > lanes[j] ? logits[i + j] : lanes[j];
    }
    // Up to seven leftover logits go into the first lane.
    for (; i < to; ++i) lanes[0] = logits[i] > lanes[0] ? logits[i] : lanes[0];
    return *std::max_element(std::begin(lanes), std::end(lanes));
}

//! Logits one task of logSumExp sums: a vocabulary's row is a dozen tasks.
constexpr std::size_t logitsPerTask = 4096;

//! The log of the sum of the exponentials of logits[from, to): the exponentials in the
//! vectorised kernel, a fixed block per task over the kernel threads, each block summed in
//! double and the blocks added in order (the same result at any thread count).
float logSumExp(const std::vector<float>& logits, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    // Cuts the SIZE_MAX default down to the real end.
    to = std::min(to, logits.size());
    const float top = largest(logits, from, to);
    // Covers an empty range and one masked throughout. It must come before the subtractions below:
    // -inf minus -inf is NaN, and `to - from` would wrap if `from` lay past the end.
    if (top == negativeInfinity) {
        return negativeInfinity;
    }
    // Rounded up: 51865 logits make 13 tasks, the last with 2713.
    const std::size_t tasks = (to - from + logitsPerTask - 1) / logitsPerTask;
    std::vector<double> partial(tasks);
    kernels::KernelThreadPool::shared().run(int(tasks), [&](int task) {
        constexpr std::size_t chunk = 1024;
        float shifted[chunk];
        double sums[4] = {};
        const std::size_t end = std::min(to, from + (std::size_t(task) + 1) * logitsPerTask);
        for (std::size_t start = from + std::size_t(task) * logitsPerTask; start < end; start += chunk) {
            const std::size_t count = std::min(chunk, end - start);
            for (std::size_t i = 0; i < count; ++i) {
                const float l = logits[start + i];
                // a masked logit adds nothing (the kernel would give the smallest float it reaches)
                shifted[i] = l == negativeInfinity ? -1000.0f : l - top;
            }
            kernels::expFloats(shifted, shifted, int(count));
            std::size_t i = 0;
            for (; i + 4 <= count; i += 4) {
                for (std::size_t j = 0; j < 4; ++j) sums[j] += double(shifted[i + j]);
            }
            for (; i < count; ++i) sums[0] += double(shifted[i]);
        }
        // Each task writes only its own slot, so no lock is needed.
        partial[std::size_t(task)] = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    });
    double sum = 0;
    for (double p : partial) sum += p;
    return top + float(std::log(sum));
}

//! The first of the largest logits (as std::max_element finds it), the largest found in the
//! vectorised pass first.
int argmax(const std::vector<float>& logits)
{
    if (logits.empty()) {
        return 0;
    }
    const float top = largest(logits, 0, logits.size());
    const auto at = std::find(logits.begin(), logits.end(), top);
    // The largest is not found when, for example, every logit is NaN, as the lanes then stay at
    // -inf; max_element still gives a valid index.
    return at == logits.end() ? int(std::max_element(logits.begin(), logits.end()) - logits.begin())
                              : int(at - logits.begin());
}

//! Samples from the `topK` likeliest tokens of logits ÷ temperature.
int sampleTopK(const std::vector<float>& logits, float temperature, int topK, std::mt19937& random)
{
    // Needs at least one logit and a temperature above zero; `decodeWindow` takes `argmax` for the
    // rest.
    std::vector<int> order(logits.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    const auto keep = std::min<std::size_t>(std::size_t(std::max(topK, 1)), order.size());
    // Only the first `keep` places are put in order, which is cheaper than sorting the whole
    // vocabulary.
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(keep), order.end(),
                      [&](int a, int b) { return logits[std::size_t(a)] > logits[std::size_t(b)]; });
    std::vector<double> weights;
    const float top = logits[std::size_t(order[0])];
    for (std::size_t i = 0; i < keep; ++i) {
        const float l = logits[std::size_t(order[i])];
        // Weights are relative to the likeliest token, which gets 1; one logit lower at
        // temperature 0.2 gives exp(-5), about 0.007. The distribution normalises them itself.
        weights.push_back(l == negativeInfinity ? 0.0 : std::exp(double(l - top) / double(temperature)));
    }
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    return order[pick(random)];
}

// An empty function means the work cannot be stopped. The exception unwinds the whole call, so no
// partial transcript is returned.
void stopIfAsked(const std::function<bool()>& shouldStop)
{
    if (shouldStop && shouldStop()) {
        throw Cancelled();
    }
}

} // namespace

WhisperRecognizer::WhisperRecognizer(WhisperConfig config, WhisperWeights weights, WhisperTokenizer tokenizer)
    : config_(config), weights_(std::move(weights)), tokenizer_(std::move(tokenizer)), logMel_(config.melBins)
{
}

std::shared_ptr<const WhisperRecognizer> WhisperRecognizer::load(const std::filesystem::path& folder,
                                                                 const std::function<bool()>& shouldStop)
{
    // `transcribe` takes the same mutex, which is not recursive: nothing called while it is held
    // may lock it again.
    std::lock_guard guard(mlxLock());
    const auto started = std::chrono::steady_clock::now();
    auto config = WhisperConfig::read(folder / "config.json");
    auto tokenizer = WhisperTokenizer::load(folder);
    // The vocabulary is compared with the configuration before the weights, the large part, are
    // read.
    if (tokenizer.timestampBegin() + 1500 >= config.vocabSize + 1 || tokenizer.noSpeech() >= config.vocabSize) {
        throw WhisperLoadError("The Whisper vocabulary does not fit the model.");
    }
    auto weights = WhisperWeights::load(folder, config, shouldStop);
    // Has to come before the weights are moved into the recogniser, which is shared as const from
    // then on.
    const bool packed = packWindowLinears(weights);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Logger(LogCategory::app)
        .info("Loaded the Whisper model %s: %d encoder and %d decoder layers, width %d, %s, %.1f MB in %.2f s, "
              "%d BLAS threads, encoder on %s",
              folder.filename().c_str(), config.encoderLayers, config.decoderLayers, config.modelWidth,
              weights.tokenEmbedding.dtype() == mx::float16 ? "float32 with the decoder steps' matrices in float16"
                                                            : "float32",
              double(weights.bytes) / 1e6, seconds, prepareWhisperBlas(),
              packed ? "the packed kernels" : "MLX's operations");
    return std::shared_ptr<const WhisperRecognizer>(
        new WhisperRecognizer(config, std::move(weights), std::move(tokenizer)));
}

// Feeds only the start token and compares the language tokens' logits in the row that follows it.
// Raw logits suffice, since a softmax keeps their order. The cache is its own and is dropped, so
// the decoding that follows starts clean.
std::string WhisperRecognizer::detectLanguage(const mx::array& features) const
{
    auto cache = whisperStartDecoding(weights_, config_, features);
    const auto row = whisperDecodeRows(weights_, config_, { tokenizer_.startOfTranscript() }, cache);
    // The answer when no language token has a usable logit.
    std::string best = "en";
    float bestLogit = negativeInfinity;
    for (const auto& [id, code] : tokenizer_.languages()) {
        if (std::size_t(id) < row.size() && row[std::size_t(id)] > bestLogit) {
            bestLogit = row[std::size_t(id)];
            best = code;
        }
    }
    return best;
}

// Masks in place the tokens that may not come next. `sampled` holds this window's tokens without
// the prompt; ids from `timestampBegin` up count as times, and a higher id is a later time.
void WhisperRecognizer::applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled) const
{
    const int begin = tokenizer_.timestampBegin();
    const int end = tokenizer_.endOfText();
    const auto fill = [&](int from, int to) {
        for (int i = std::max(from, 0); i < std::min<int>(to, int(logits.size())); ++i) logits[std::size_t(i)] = negativeInfinity;
    };
    logits[std::size_t(tokenizer_.noTimestamps())] = negativeInfinity;
    const std::size_t n = sampled.size();
    const bool lastWasTimestamp = n >= 1 && sampled[n - 1] >= begin;
    // A lone first timestamp counts as a closed pair, so text must follow the one that opens the
    // window.
    const bool penultimateWasTimestamp = n < 2 || sampled[n - 2] >= begin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            fill(begin, int(logits.size())); // a pair is closed: text must follow
        } else {
            // The end token itself lies outside the filled range and stays possible.
            fill(0, end); // an open pair: a timestamp or the end must follow
        }
    }
    // -1 means no timestamp so far, in which case nothing is masked for order.
    int lastTimestamp = -1;
    for (int token : sampled) {
        if (token >= begin) lastTimestamp = token;
    }
    if (lastTimestamp >= 0) {
        // Timestamps never go back; a pair may close on the same time.
        const int floor = lastWasTimestamp && !penultimateWasTimestamp ? lastTimestamp : lastTimestamp + 1;
        fill(begin, floor);
    }
    if (n == 0) {
        fill(0, begin); // a window starts with a timestamp
    }
    // When time is likelier in total than any single text token, take a timestamp.
    const float all = logSumExp(logits);
    const float timestamp = logSumExp(logits, std::size_t(begin)) - all;
    const float bestText = largest(logits, 0, std::size_t(std::max(begin, 0)));
    // Five timestamps at 0.1 each total 0.5 and beat a text token at 0.3, although none of them
    // would win alone.
    if (timestamp > bestText - all) {
        fill(0, begin);
    }
}

// Decodes one window at one temperature. It starts a new cache from the features, so attempts do
// not affect each other except through `random`.
WhisperWindowResult WhisperRecognizer::decodeWindow(const mx::array& features, const std::vector<int>& prompt,
                                                    float temperature, const WhisperDecodingOptions& options,
                                                    std::mt19937& random, const std::function<bool()>& shouldStop) const
{
    WhisperWindowResult result;
    result.temperature = temperature;
    auto cache = whisperStartDecoding(weights_, config_, features);
    const int vocab = weights_.tokenEmbedding.shape(0); // the width of a row of logits
    const auto logits = whisperDecodeRows(weights_, config_, prompt, cache);
    {
        // Row 0 is the prediction right after the start token, and its no-speech probability is
        // taken before anything is masked.
        const auto first = rowOf(logits, 0, vocab);
        result.noSpeechProb = std::exp(first[std::size_t(tokenizer_.noSpeech())] - logSumExp(first));
    }
    // The last prompt token's row predicts the first new token: row 2 for a prompt of three.
    auto row = rowOf(logits, int(prompt.size()) - 1, vocab);
    double sumLogProb = 0;
    for (int step = 0; step < options.sampleLength; ++step) {
        stopIfAsked(shouldStop);
        // Drops any columns beyond the configured vocabulary, so they can be neither chosen nor
        // counted in the sums.
        row.resize(std::size_t(config_.vocabSize));
        for (int id : tokenizer_.controlTokens()) {
            if (std::size_t(id) < row.size()) row[std::size_t(id)] = negativeInfinity;
        }
        if (options.timestamps) {
            applyTimestampRules(row, result.tokens);
        } else {
            row[std::size_t(tokenizer_.noTimestamps())] = negativeInfinity;
        }
        // The greedy choice draws no random number, so only sampled attempts advance the
        // generator.
        const int token = temperature <= 0.0f ? argmax(row) : sampleTopK(row, temperature, options.topK, random);
        // Taken from the masked row without the temperature, so the averages of different attempts
        // can be compared.
        const float logProb = row[std::size_t(token)] - logSumExp(row);
        sumLogProb += logProb;
        if (step == 0) {
            result.firstTokenLogProb = logProb;
        }
        // The end token's log probability is already in the sum, but the token is not stored.
        if (token == tokenizer_.endOfText()) {
            break;
        }
        result.tokens.push_back(token);
        // With a text context of 448 and a prompt of three, at most 445 tokens are kept.
        if (int(prompt.size() + result.tokens.size()) >= config_.textContext) {
            break;
        }
        // The cache already holds everything earlier, so one token goes in and a single row comes
        // back.
        row = whisperDecodeRows(weights_, config_, { token }, cache);
    }
    result.text = tokenizer_.decode(result.tokens);
    // The extra one stands for the end token: nine stored tokens and the end make ten terms.
    result.averageLogProb = float(sumLogProb / double(result.tokens.size() + 1));
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

// Starting at 0 with a step of 0.2 and five fallbacks, it tries 0, 0.2 and so on up to 1.0, six
// attempts in all. If none is accepted, the last one is returned.
WhisperWindowResult WhisperRecognizer::decodeWithFallback(const mx::array& features, const std::vector<int>& prompt,
                                                          const WhisperDecodingOptions& options, std::mt19937& random,
                                                          const std::function<bool()>& shouldStop, int& fallbacks) const
{
    WhisperWindowResult result;
    for (int attempt = 0; attempt <= options.maxFallbacks; ++attempt) {
        const float temperature = options.temperatureStart + options.temperatureStep * float(attempt);
        result = decodeWindow(features, prompt, temperature, options, random, shouldStop);
        if (!needsFallback(result, options)) {
            break;
        }
        // Counts only retries that follow; a final rejected attempt adds nothing. The counter runs
        // on across windows.
        if (attempt < options.maxFallbacks) {
            ++fallbacks;
        }
    }
    return result;
}

WhisperTranscription WhisperRecognizer::transcribe(const std::vector<float>& samples,
                                                   const WhisperDecodingOptions& options,
                                                   const std::function<bool()>& shouldStop) const
{
    std::lock_guard guard(mlxLock());
    WhisperTranscription out;
    // Rounded down: fewer than 160 samples make no frame, and the model is not run.
    const std::size_t contentFrames = WhisperLogMel::contentFrames(samples.size());
    if (contentFrames == 0) {
        out.language = options.language.value_or("");
        return out;
    }
    // Measured once for the whole recording, so every window shares a floor and a quiet window is
    // not raised to the level of a loud one.
    const float loudest = logMel_.loudest(samples);
    // A fixed seed for each call, so sampling does not depend on earlier transcriptions.
    std::mt19937 random(0x5eed);
    // After the first window, a remainder shorter than the clip time is not worth a window of
    // its own: the model invents text for such slivers of padding far more often than it
    // hears speech in them.
    const auto clipFrames = std::size_t(std::max(0.0, double(options.windowClipTime)) / secondsPerFrame);
    std::size_t seek = 0;
    // The first window is decoded however short it is. With 3050 frames and a clip time of one
    // second, the last 50 frames are left out if the first window advances by 3000.
    while (seek < contentFrames && (seek == 0 || contentFrames - seek >= clipFrames)) {
        stopIfAsked(shouldStop);
        const int segmentFrames = int(std::min<std::size_t>(WhisperLogMel::windowFrames, contentFrames - seek));
        const double offset = double(seek) * secondsPerFrame;
        auto mel = logMel_.window(samples, seek, segmentFrames, loudest);
        auto features = whisperEncode(weights_, config_, mel, [&] { stopIfAsked(shouldStop); });
        // Computed here once, since language detection and every decoding attempt read the same
        // features.
        mx::eval(features);
        if (out.language.empty()) {
            // The language is heard once, in the first window, as the model was trained. A code
            // the model does not know ("EN", "en-US", "") is detected too, rather than decoding
            // without any language.
            const bool detect = options.detectLanguage || !options.language
                                || !tokenizer_.languageToken(*options.language);
            out.language = detect ? detectLanguage(features) : *options.language;
        }
        // The order is fixed by the model: start, language, task, then the token that turns
        // timestamps off.
        std::vector<int> prompt { tokenizer_.startOfTranscript() };
        if (auto language = tokenizer_.languageToken(out.language)) {
            prompt.push_back(*language);
        }
        prompt.push_back(tokenizer_.transcribe());
        if (!options.timestamps) {
            prompt.push_back(tokenizer_.noTimestamps());
        }
        auto result = decodeWithFallback(features, prompt, options, random, shouldStop, out.fallbacks);
        if (isSilentWindow(result, options)) {
            // The whole window is passed over, so silence adds no text and the loop still moves
            // on.
            seek += std::size_t(segmentFrames);
            continue;
        }
        // `offset` is the window's start in seconds, as the tokens' times count from the window
        // and not from the recording.
        auto window = cutWindowSegments(result.tokens, tokenizer_.timestampBegin(), segmentFrames, offset,
                                        [this](const std::vector<int>& part) { return tokenizer_.decode(part); });
        for (auto& segment : window.segments) {
            // The text is appended before the segment is moved away on the next line.
            out.text += segment.text;
            out.segments.push_back(std::move(segment));
        }
        // The next window starts where the segments ended, which can be before this window's end.
        // The advance must be above zero, or the same window would be decoded again.
        seek += window.advanceFrames;
    }
    return out;
}

} // namespace corvane
