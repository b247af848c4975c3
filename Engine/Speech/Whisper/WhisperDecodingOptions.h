#pragma once

#include <optional>
#include <string>

namespace corvane {

//! How every window is decoded. The defaults are the ones every transcription uses.
struct WhisperDecodingOptions {
    //! The language code given to the model; absent with `detectLanguage` asks the model.
    std::optional<std::string> language;
    bool detectLanguage = true;
    float temperatureStart = 0.0f;
    float temperatureStep = 0.2f;      //!< added on each fallback
    int maxFallbacks = 5;              //!< so temperatures 0, 0.2, …, 1.0
    int sampleLength = 224;            //!< longest token sequence per window
    int topK = 5;                      //!< candidates kept when sampling above temperature 0
    bool timestamps = true;            //!< timestamps are decoded (and steer the window seek)
    float compressionRatioThreshold = 2.4f; //!< above it the window is too repetitive: fallback
    float logProbThreshold = -1.0f;    //!< average log-probability below it: fallback
    float firstTokenLogProbThreshold = -1.5f; //!< first sampled token below it: fallback
    float noSpeechThreshold = 0.6f;    //!< no-speech probability above it: the window is silent
    float windowClipTime = 1.0f;       //!< seconds: a shorter remainder after a window is not decoded
};

} // namespace corvane
