#pragma once

#include <filesystem>

namespace corvane {

//! The hyperparameters of a Whisper checkpoint, read from its config.json.
struct WhisperConfig {
    int melBins = 80;            //!< num_mel_bins: 80, or 128 for large-v3
    int vocabSize = 51865;       //!< vocab_size: rows of the token embedding
    int modelWidth = 384;        //!< d_model, shared by encoder and decoder
    int encoderLayers = 4;       //!< encoder_layers
    int encoderHeads = 6;        //!< encoder_attention_heads
    int encoderFeedForward = 1536; //!< encoder_ffn_dim
    int decoderLayers = 4;       //!< decoder_layers
    int decoderHeads = 6;        //!< decoder_attention_heads
    int decoderFeedForward = 1536; //!< decoder_ffn_dim
    int audioContext = 1500;     //!< max_source_positions: encoder frames per 30 s window
    int textContext = 448;       //!< max_target_positions: longest token sequence

    //! Reads config.json; throws WhisperLoadError when it is missing or malformed.
    static WhisperConfig read(const std::filesystem::path& file);
};

} // namespace corvane
