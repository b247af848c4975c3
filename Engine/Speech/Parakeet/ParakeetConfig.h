#pragma once

#include <filesystem>
#include <vector>

namespace corvane {

//! The hyperparameters of a Parakeet TDT checkpoint (config.json) and of its front end
//! (the feature extractor of processor_config.json). Every dimension of the model comes
//! from here; nothing in the forward pass is hard-wired.
struct ParakeetConfig {
    // Encoder (encoder_config)
    int width = 1024;           //!< hidden_size of the conformer
    int layers = 24;            //!< num_hidden_layers
    int heads = 8;              //!< num_attention_heads (as many key/value heads)
    int feedForward = 4096;     //!< intermediate_size of each half-step feed-forward
    int convKernel = 9;         //!< conv_kernel_size of the depthwise convolution
    int melBins = 128;          //!< num_mel_bins, also the front end's feature_size
    int subsamplingChannels = 256; //!< subsampling_conv_channels
    int subsamplingKernel = 3;  //!< subsampling_conv_kernel_size
    int subsamplingStride = 2;  //!< subsampling_conv_stride
    int subsamplingFactor = 8;  //!< subsampling_factor: stride ** number of stride-2 stages
    bool scaleInput = false;    //!< scale_input: multiply the subsampled input by sqrt(width)

    // Prediction and joint networks
    int vocabSize = 8193;       //!< vocab_size, the blank included
    int blankID = 8192;         //!< blank_token_id
    int decoderWidth = 640;     //!< decoder_hidden_size (LSTM, projections, joint)
    int decoderLayers = 2;      //!< num_decoder_layers of the LSTM
    std::vector<int> durations { 0, 1, 2, 3, 4 }; //!< frames a step may advance
    int maxSymbolsPerStep = 10; //!< tokens at one frame before the decoder must advance

    // Front end (processor_config.json, feature_extractor)
    int sampleRate = 16000;
    int hop = 160;              //!< hop_length in samples (10 ms)
    int fftSize = 512;          //!< n_fft
    int windowLength = 400;     //!< win_length of the symmetric Hann window
    float preemphasis = 0.97f;  //!< 0 turns the filter off

    //! Number of stride-2 stages of the subsampling (log2 of the factor).
    int subsamplingStages() const;
    //! Seconds per encoder frame: hop × factor ÷ rate (80 ms).
    double secondsPerFrame() const { return double(hop) * subsamplingFactor / sampleRate; }
    //! Encoder frames for `features` front-end frames, as the stride-2 stages count them.
    int encoderFrames(int features) const;

    //! Reads config.json and processor_config.json of `folder`. Throws ParakeetLoadError
    //! naming the file and key when one is missing, malformed, inconsistent or of another
    //! architecture than "ParakeetForTDT".
    static ParakeetConfig read(const std::filesystem::path& folder);
};

} // namespace corvane
