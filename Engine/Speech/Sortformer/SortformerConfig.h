#pragma once

#include <filesystem>
#include <string>

namespace corvane {

//! The dimensions and streaming parameters of a streaming Sortformer, read from the
//! model's own configuration file ("model_config.yaml" in its archive).
struct SortformerConfig {
    // Features.
    int sampleRate = 16000;
    int melBins = 128;        //!< log-mel bins
    int fftSize = 512;
    int windowLength = 400;   //!< samples in one analysis window
    int hopLength = 160;      //!< samples between feature frames
    // FastConformer encoder.
    int subsampling = 8;      //!< feature frames per model frame
    int subsamplingChannels = 256;
    int encoderLayers = 17;
    int encoderDim = 512;     //!< fc_d_model
    int encoderHeads = 8;
    int feedForwardExpansion = 4;
    int convKernel = 9;
    bool xscaling = true;
    // Transformer encoder over the projected frames.
    int transformerLayers = 18;
    int transformerDim = 192; //!< tf_d_model
    int transformerInner = 768;
    int transformerHeads = 8;
    int speakers = 4;
    // Streaming, in model frames.
    int speakerCacheLength = 188;
    int fifoLength = 188;
    int chunkLength = 188;
    int chunkLeftContext = 1;
    int chunkRightContext = 1;
    int cacheUpdatePeriod = 188;
    int silenceFramesPerSpeaker = 3;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float silenceThreshold = 0.2f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPositiveScoresRate = 0.5f;

    //! Seconds of audio in one model frame (0.08 s for the published model).
    double frameDuration() const { return double(hopLength) * subsampling / sampleRate; }

    //! Parses the text of a model configuration. Throws `CheckpointError` naming the first
    //! missing or malformed field that the model cannot run without.
    static SortformerConfig parse(const std::string& yaml);
    static SortformerConfig read(const std::filesystem::path& path);
};

} // namespace corvane
