#pragma once

#include "Engine/Speech/Sortformer/SortformerModel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane {

//! The streaming step of the Sortformer: audio in, per-frame speaker probabilities out, with
//! the speaker cache and FIFO that keep speaker slots stable across the whole stream. A
//! chunk runs once all its audio, right context included, has arrived, so the probabilities
//! do not depend on how the audio was cut when fed. Not synchronised.
class SortformerStreamer {
public:
    explicit SortformerStreamer(std::shared_ptr<const SortformerModel> model);

    //! Takes samples (16 kHz mono); returns the probabilities of the frames that became
    //! available, (frames × speakers) row-major.
    std::vector<float> feed(std::span<const float> samples);
    //! Ends the stream and returns the probabilities of the remaining frames.
    std::vector<float> finish();

    //! Model frames returned so far.
    std::int64_t frames() const { return framesOut_; }
    const SortformerConfig& config() const { return model_->config; }

private:
    void computeFeatures(std::int64_t upTo);
    std::vector<float> step(std::int64_t start, std::int64_t end, int left, int right, std::int64_t validFeatures);
    void update(const std::vector<float>& embeddings, const std::vector<float>& probabilities, int chunkStart, int chunkLength,
                std::vector<float>& out);
    void compress();

    std::shared_ptr<const SortformerModel> model_;
    int width_;    //!< pre-encoded frame width
    int speakers_;
    int featureChunk_; //!< feature frames per chunk

    // Audio: pre-emphasised, with the transform's half-window of zeros in front.
    std::vector<float> padded_;
    std::int64_t paddedStart_ = 0; //!< index of padded_[0] in the whole padded signal
    std::int64_t samples_ = 0;
    float previous_ = 0;
    // Features: (frames × bins), features_[0] is frame featuresStart_.
    std::vector<float> features_;
    std::int64_t featuresStart_ = 0;
    std::int64_t featuresEnd_ = 0;
    std::int64_t nextChunk_ = 0; //!< first feature frame of the next chunk
    std::int64_t framesOut_ = 0;
    bool finished_ = false;

    // Streaming state, pre-encoded frames of `width_`.
    std::vector<float> cache_, cachePreds_, fifo_, fifoPreds_;
    bool hasCachePreds_ = false;
    std::vector<float> silenceMean_;
    std::int64_t silenceFrames_ = 0;
};

} // namespace corvane
