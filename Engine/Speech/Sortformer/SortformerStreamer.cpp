/*
 * Turns a stream of samples into rows of speaker probabilities, one row per model frame. Samples
 * are pre-emphasised into a buffer, cut into log-mel features, and run chunk by chunk through the
 * network behind the speaker cache and a FIFO of recent embeddings. After each chunk the FIFO
 * takes its frames, hands old ones to the cache, and the cache is compressed once it outgrows its
 * limit. Buffer starts, ends and the next chunk are absolute stream positions, so erasing consumed
 * data means moving the matching start. Finishing flushes the tail and closes the stream.
 */
#include "Engine/Speech/Sortformer/SortformerStreamer.h"

#include "Engine/Speech/Sortformer/SortformerNetwork.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace corvane {

namespace {

constexpr float preemphasis = 0.97f;
constexpr int featurePadMultiple = 16; //!< the reference pads the features to a multiple of this

std::vector<float> toVector(const mx::array& a)
{
    // MLX evaluates lazily and may hold a view with strides, so the array is made contiguous and
    // evaluated before its pointer is read as one flat run.
    auto c = mx::contiguous(mx::astype(a, mx::float32));
    mx::eval(c);
    return { c.data<float>(), c.data<float>() + c.size() };
}

} // namespace

// Members initialise in declaration order, so model_ and width_ must be declared before the
// members computed from them. The buffer starts with half a transform of zeros, which centres
// frame 0 on the first sample.
SortformerStreamer::SortformerStreamer(std::shared_ptr<const SortformerModel> model)
    : model_(std::move(model)),
      width_(model_->config.encoderDim),
      speakers_(model_->config.speakers),
      featureChunk_(model_->config.chunkLength * model_->config.subsampling),
      padded_(std::size_t(model_->config.fftSize / 2), 0.0f),
      silenceMean_(std::size_t(width_), 0.0f)
{
}

// Extends the features to the absolute frame `upTo`, computing just the new ones. The audio they
// read must already be buffered; both callers make sure of that first.
void SortformerStreamer::computeFeatures(std::int64_t upTo)
{
    const auto& c = model_->config;
    if (upTo <= featuresEnd_) {
        return;
    }
    // Drop what no chunk needs any more: features before the next chunk's left context.
    const std::int64_t keepFrom = std::max<std::int64_t>(0, nextChunk_ - c.chunkLeftContext * c.subsampling);
    if (keepFrom > featuresStart_) {
        // Capped at what is held, so the erase cannot run past the buffer.
        const auto drop = std::min(keepFrom, featuresEnd_) - featuresStart_;
        features_.erase(features_.begin(), features_.begin() + drop * c.melBins);
        featuresStart_ += drop;
    }
    const auto count = int(upTo - featuresEnd_);
    // Converts the absolute start of the next feature frame to an index into the buffer, whose
    // front has been erased up to paddedStart_.
    const std::int64_t from = featuresEnd_ * c.hopLength - paddedStart_;
    const std::int64_t length = std::int64_t(count - 1) * c.hopLength + c.fftSize;
    const auto mel = SortformerNetwork::logMel(model_->weights, c, std::span(padded_).subspan(std::size_t(from), std::size_t(length)), count);
    const auto values = toVector(mel);
    features_.insert(features_.end(), values.begin(), values.end());
    featuresEnd_ = upTo;
    // Keep the audio from the first sample a later frame reads.
    const std::int64_t next = featuresEnd_ * c.hopLength - paddedStart_;
    if (next > 0) {
        padded_.erase(padded_.begin(), padded_.begin() + next);
        paddedStart_ += next;
    }
}

std::vector<float> SortformerStreamer::feed(std::span<const float> samples)
{
    std::vector<float> out;
    if (finished_) {
        return out;
    }
    const auto& c = model_->config;
    padded_.reserve(padded_.size() + samples.size());
    for (const float s : samples) {
        // The very first sample has no predecessor and passes unchanged. The previous raw sample
        // is kept across calls, so how the stream is split does not alter the result.
        padded_.push_back(samples_ == 0 ? s : s - preemphasis * previous_);
        previous_ = s;
        ++samples_;
    }
    // A chunk runs once every feature frame it reads comes from real audio: frame t reads
    // padded samples up to t × hop + fft.
    const int right = c.chunkRightContext * c.subsampling;
    // One call may complete several chunks, or none. With the defaults the first needs 1504 + 8
    // feature frames, so 1511 × 160 + 512 = 242272 padded samples, of which 256 are the leading
    // zeros.
    for (;;) {
        const std::int64_t end = nextChunk_ + featureChunk_;
        const std::int64_t lastFrame = end + right - 1;
        if (lastFrame * c.hopLength + c.fftSize > paddedStart_ + std::int64_t(padded_.size())) {
            break;
        }
        computeFeatures(end + right);
        // The first chunk has nothing before it and runs without left context; later ones get up
        // to 8 feature frames.
        const int left = int(std::min<std::int64_t>(c.chunkLeftContext * c.subsampling, nextChunk_));
        auto probabilities = step(nextChunk_ - left, end + right, left, right, end + right);
        out.insert(out.end(), probabilities.begin(), probabilities.end());
        nextChunk_ = end;
    }
    return out;
}

// Pads and runs what feed held back for lack of right context. It works once: later calls, and
// feeds after it, return nothing.
std::vector<float> SortformerStreamer::finish()
{
    std::vector<float> out;
    if (finished_) {
        return out;
    }
    finished_ = true;
    if (samples_ == 0) {
        return out;
    }
    const auto& c = model_->config;
    // The reference's end of signal: the transform's zeros after the last sample, frames
    // from the last full hop on set to zero, and zero frames up to a multiple of 16.
    const std::int64_t stftFrames = samples_ / c.hopLength + 1;
    const std::int64_t valid = samples_ / c.hopLength;
    // Example: 16000 samples give 101 transform frames, 100 of them valid, and a total of 112.
    const std::int64_t total = (stftFrames + featurePadMultiple - 1) / featurePadMultiple * featurePadMultiple;
    const std::int64_t needed = (stftFrames - 1) * c.hopLength + c.fftSize - paddedStart_;
    if (std::int64_t(padded_.size()) < needed) {
        padded_.resize(std::size_t(needed), 0.0f);
    }
    computeFeatures(stftFrames);
    // These frames partly read the zeros after the signal. The lower bound keeps the index from
    // going negative when earlier features have been dropped.
    for (std::int64_t f = std::max(valid, featuresStart_); f < featuresEnd_; ++f) {
        std::fill_n(features_.begin() + (f - featuresStart_) * c.melBins, c.melBins, 0.0f);
    }
    features_.resize(features_.size() + std::size_t((total - featuresEnd_) * c.melBins), 0.0f);
    featuresEnd_ = total;
    while (nextChunk_ < total) {
        const int left = int(std::min<std::int64_t>(c.chunkLeftContext * c.subsampling, nextChunk_));
        // The last chunk may be shorter than a full one and has no right context left.
        const std::int64_t end = std::min<std::int64_t>(nextChunk_ + featureChunk_, total);
        const int right = int(std::min<std::int64_t>(c.chunkRightContext * c.subsampling, total - end));
        // Passing `valid` masks the zero frames, yet they still yield rows. In the example above
        // 112 features become 14 model frames, 13 of them real, and the last row is zero.
        auto probabilities = step(nextChunk_ - left, end + right, left, right, valid);
        out.insert(out.end(), probabilities.begin(), probabilities.end());
        nextChunk_ = end;
    }
    return out;
}

//! One streaming step over feature frames [start, end) of which those before
//! `validFeatures` are real; `left` and `right` are the context frames on either side.
std::vector<float> SortformerStreamer::step(std::int64_t start, std::int64_t end, int left, int right, std::int64_t validFeatures)
{
    const auto& c = model_->config;
    const auto& w = model_->weights;
    const int frames = int(end - start);
    const auto offset = std::size_t((start - featuresStart_) * c.melBins);
    auto features = mx::array(features_.data() + offset, { frames, c.melBins }, mx::float32);
    const int validIn = int(std::clamp<std::int64_t>(validFeatures - start, 0, frames));
    // The result still includes the context frames; update trims them off using lc and the chunk
    // length.
    auto [embedded, validOut] = SortformerNetwork::preEncode(w, c, features, validIn);
    const auto chunkEmbeddings = toVector(embedded);
    const int chunkFrames = embedded.shape(0);

    const int cached = int(cache_.size()) / width_;
    const int queued = int(fifo_.size()) / width_;
    std::vector<float> all;
    all.reserve(cache_.size() + fifo_.size() + chunkEmbeddings.size());
    // update slices the probabilities by this order: cache, then FIFO, then chunk. The chunk has
    // to come last because its padding must sit at the end of the whole sequence for one count to
    // describe the real frames.
    all.insert(all.end(), cache_.begin(), cache_.end());
    all.insert(all.end(), fifo_.begin(), fifo_.end());
    all.insert(all.end(), chunkEmbeddings.begin(), chunkEmbeddings.end());
    const int total = cached + queued + chunkFrames;
    auto input = mx::array(all.data(), { total, width_ }, mx::float32);
    const auto probabilities = toVector(SortformerNetwork::speakerProbabilities(w, c, input, cached + queued + validOut));

    // Context is converted to model frames. A first chunk of 1512 features gives 189 frames, minus
    // 0 left and 1 right; a later one of 1520 gives 190, minus 1 and 1. Both leave 188.
    const int lc = int(std::lround(double(left) / c.subsampling));
    const int rc = int(std::ceil(double(right) / c.subsampling));
    const int chunkLength = chunkFrames - lc - rc;
    std::vector<float> out;
    update(chunkEmbeddings, probabilities, lc, chunkLength, out);
    framesOut_ += chunkLength;
    return out;
}

//! Moves the chunk into the FIFO, and frames popped from the FIFO into the speaker cache,
//! compressing the cache when it overflows.
void SortformerStreamer::update(const std::vector<float>& chunk, const std::vector<float>& probabilities, int lc,
                                int chunkLength, std::vector<float>& out)
{
    const auto& c = model_->config;
    const auto S = std::size_t(speakers_);
    const auto W = std::size_t(width_);
    const int cached = int(cache_.size() / W);
    const int queued = int(fifo_.size() / W);

    // The FIFO's predictions are the ones of this step.
    fifoPreds_.assign(probabilities.begin() + std::ptrdiff_t(std::size_t(cached) * S),
                      probabilities.begin() + std::ptrdiff_t(std::size_t(cached + queued) * S));
    const auto chunkPredsBegin = probabilities.begin() + std::ptrdiff_t(std::size_t(cached + queued + lc) * S);
    out.assign(chunkPredsBegin, chunkPredsBegin + std::ptrdiff_t(std::size_t(chunkLength) * S));
    fifo_.insert(fifo_.end(), chunk.begin() + std::ptrdiff_t(std::size_t(lc) * W),
                 chunk.begin() + std::ptrdiff_t(std::size_t(lc + chunkLength) * W));
    fifoPreds_.insert(fifoPreds_.end(), out.begin(), out.end());

    // With the defaults the first chunk fills the FIFO and returns here. The second pops 188
    // frames into the cache, which then is exactly full, and the third brings it to 376 and
    // triggers compression.
    if (queued + chunkLength <= c.fifoLength) {
        return;
    }
    // Pops at least the excess over the FIFO's limit, and a whole update period if that is more,
    // but not more than the FIFO holds.
    int pop = std::max(c.cacheUpdatePeriod, chunkLength - c.fifoLength + queued);
    pop = std::min(pop, queued + chunkLength);
    // The silence profile: the mean of popped frames where no one speaks.
    std::vector<double> sum(W, 0.0);
    std::int64_t silent = 0;
    for (int f = 0; f < pop; ++f) {
        float activity = 0;
        for (std::size_t s = 0; s < S; ++s) {
            activity += fifoPreds_[std::size_t(f) * S + s];
        }
        if (activity < c.silenceThreshold) {
            ++silent;
            for (std::size_t d = 0; d < W; ++d) {
                sum[d] += fifo_[std::size_t(f) * W + d];
            }
        }
    }
    if (silent > 0) {
        // Weights the old mean by the frames behind it, so the result is the mean over all silent
        // frames popped so far. Until one is found the profile stays zero.
        const auto n = silenceFrames_ + silent;
        for (std::size_t d = 0; d < W; ++d) {
            silenceMean_[d] = float((double(silenceMean_[d]) * double(silenceFrames_) + sum[d]) / double(n));
        }
        silenceFrames_ = n;
    }
    cache_.insert(cache_.end(), fifo_.begin(), fifo_.begin() + std::ptrdiff_t(std::size_t(pop) * W));
    // Copied out before the erase below, since the cache's predictions may need them in either
    // branch.
    const std::vector<float> popped(fifoPreds_.begin(), fifoPreds_.begin() + std::ptrdiff_t(std::size_t(pop) * S));
    fifo_.erase(fifo_.begin(), fifo_.begin() + std::ptrdiff_t(std::size_t(pop) * W));
    fifoPreds_.erase(fifoPreds_.begin(), fifoPreds_.begin() + std::ptrdiff_t(std::size_t(pop) * S));
    if (hasCachePreds_) {
        cachePreds_.insert(cachePreds_.end(), popped.begin(), popped.end());
    }
    if (int(cache_.size() / W) > c.speakerCacheLength) {
        // Before the first overflow the cached frames' predictions are not stored, so this step's
        // are used. From then on they are kept with the frames and no longer refreshed, and popped
        // ones are appended above.
        if (!hasCachePreds_) {
            cachePreds_.assign(probabilities.begin(), probabilities.begin() + std::ptrdiff_t(std::size_t(cached) * S));
            cachePreds_.insert(cachePreds_.end(), popped.begin(), popped.end());
            hasCachePreds_ = true;
        }
        compress();
    }
}

//! Keeps the speaker cache's most telling frames per speaker: confident frames of one
//! speaker alone score highest, every speaker is guaranteed a share, the newest frames get
//! a small boost, and each speaker's block ends with silence frames.
void SortformerStreamer::compress()
{
    const auto& c = model_->config;
    const int S = speakers_;
    const auto W = std::size_t(width_);
    const int n = int(cache_.size() / W);
    const float inf = std::numeric_limits<float>::infinity();
    // With 188 cache frames, 4 speakers and 3 silence frames each, a speaker's share is 44; from
    // it follow 33 strong boosts, 66 weak ones and a minimum of 22 positive scores.
    const int perSpeaker = c.speakerCacheLength / S - c.silenceFramesPerSpeaker;
    const int strong = int(std::floor(perSpeaker * c.strongBoostRate));
    const int weak = int(std::floor(perSpeaker * c.weakBoostRate));
    const int minPositive = int(std::floor(perSpeaker * c.minPositiveScoresRate));
    const float threshold = c.predScoreThreshold;
    const float logHalf = std::log(0.5f);

    std::vector<float> scores(std::size_t(n * S));
    for (int f = 0; f < n; ++f) {
        float silentSum = 0;
        for (int s = 0; s < S; ++s) {
            // The floor keeps the logarithm finite when a speaker's probability reaches 1.
            silentSum += std::log(std::max(1.0f - cachePreds_[std::size_t(f * S + s)], threshold));
        }
        for (int s = 0; s < S; ++s) {
            const float p = cachePreds_[std::size_t(f * S + s)];
            // One speaker at 0.9 with the others at 0 scores about 0.59. If a second is also at
            // 0.9, both drop to about −0.80, so the sign separates clear speech from overlap.
            scores[std::size_t(f * S + s)] = std::log(std::max(p, threshold)) - std::log(std::max(1.0f - p, threshold)) + silentSum - logHalf;
        }
    }
    // Only speech counts; a speaker with enough frames of its own drops its overlapped ones.
    for (int s = 0; s < S; ++s) {
        int positive = 0;
        for (int f = 0; f < n; ++f) {
            auto& score = scores[std::size_t(f * S + s)];
            // Written as a negated comparison so that a NaN is ruled out too. Minus infinity
            // survives the boosts below, so such a frame cannot win a place for this speaker.
            if (!(cachePreds_[std::size_t(f * S + s)] > 0.5f)) {
                score = -inf;
            } else if (score > 0) {
                ++positive;
            }
        }
        if (positive >= minPositive) {
            for (int f = 0; f < n; ++f) {
                auto& score = scores[std::size_t(f * S + s)];
                if (cachePreds_[std::size_t(f * S + s)] > 0.5f && !(score > 0)) {
                    score = -inf;
                }
            }
        }
    }
    if (c.scoresBoostLatest > 0) {
        // After one compression the cache holds exactly speakerCacheLength frames, so those from
        // that index on were appended since.
        for (int f = c.speakerCacheLength; f < n; ++f) {
            for (int s = 0; s < S; ++s) {
                scores[std::size_t(f * S + s)] += c.scoresBoostLatest;
            }
        }
    }
    // Raises the best `count` frames of each speaker by scale × 0.69, which lets a quiet speaker's
    // best frames compete with those of a dominant one. Ties go to the earlier frame, which keeps
    // the choice deterministic.
    auto boost = [&](int count, float scale) {
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int s = 0; s < S; ++s) {
            std::iota(order.begin(), order.end(), 0);
            const int k = std::min(count, n);
            std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](int a, int b) {
                const float x = scores[std::size_t(a * S + s)];
                const float y = scores[std::size_t(b * S + s)];
                return x > y || (x == y && a < b);
            });
            for (int i = 0; i < k; ++i) {
                scores[std::size_t(order[std::size_t(i)] * S + s)] -= scale * logHalf;
            }
        }
    };
    boost(strong, 2.0f);
    // Ranks the already boosted scores, so with the default rates the 33 strongest frames are
    // raised twice, by about 2.08 in all, and the next 33 by 0.69.
    boost(weak, 1.0f);

    // Speaker-major candidates, each block followed by its silence frames (always chosen).
    const int block = n + c.silenceFramesPerSpeaker;
    std::vector<std::pair<float, int>> candidates;
    candidates.reserve(std::size_t(block * S));
    for (int s = 0; s < S; ++s) {
        for (int f = 0; f < block; ++f) {
            candidates.emplace_back(f < n ? scores[std::size_t(f * S + s)] : inf, s * block + f);
        }
    }
    const int keep = c.speakerCacheLength;
    // Needs at least `keep` candidates, which holds because compression runs only when n exceeds
    // that length. The 12 silence entries leave 176 places for speech.
    std::partial_sort(candidates.begin(), candidates.begin() + keep, candidates.end(), [](const auto& a, const auto& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    std::vector<int> chosen;
    chosen.reserve(std::size_t(keep));
    constexpr int disabledIndex = std::numeric_limits<int>::max();
    for (int i = 0; i < keep; ++i) {
        // A ruled-out frame picked for lack of better ones gets the largest index, so it sorts
        // behind all the blocks and is filled with silence.
        chosen.push_back(candidates[std::size_t(i)].first == -inf ? disabledIndex : candidates[std::size_t(i)].second);
    }
    // Back from score order to speaker blocks, with time order inside each.
    std::sort(chosen.begin(), chosen.end());

    std::vector<float> cache(std::size_t(keep) * W);
    std::vector<float> preds(std::size_t(keep * S), 0.0f);
    // Writes to new buffers because a frame chosen for two speakers is copied twice, and the
    // blocks reorder the frames.
    for (int i = 0; i < keep; ++i) {
        const int index = chosen[std::size_t(i)];
        const int frame = index == disabledIndex ? n : index % block;
        auto* target = cache.data() + std::size_t(i) * W;
        if (frame >= n) {
            // Its predictions stay zero, so the next compression rules this frame out as speech
            // and adds silence afresh.
            std::copy(silenceMean_.begin(), silenceMean_.end(), target);
            continue;
        }
        std::copy_n(cache_.begin() + std::ptrdiff_t(std::size_t(frame) * W), W, target);
        std::copy_n(cachePreds_.begin() + std::ptrdiff_t(frame * S), S, preds.begin() + std::ptrdiff_t(i * S));
    }
    // Both are replaced together, since row i of the predictions must describe frame i of the
    // cache.
    cache_ = std::move(cache);
    cachePreds_ = std::move(preds);
}

} // namespace corvane
