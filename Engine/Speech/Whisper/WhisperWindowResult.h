#pragma once

#include "Engine/Speech/Whisper/WhisperDecodingOptions.h"

#include <string>
#include <vector>

namespace corvane {

//! The outcome of decoding one 30 s window at one temperature.
struct WhisperWindowResult {
    std::vector<int> tokens;        //!< sampled tokens, without the prompt and end of text
    std::string text;               //!< the text of `tokens`
    float temperature = 0;
    float averageLogProb = 0;       //!< sum of the sampled log-probabilities ÷ (tokens + 1)
    float firstTokenLogProb = 0;
    float noSpeechProb = 0;         //!< probability of the no-speech token after the start token
    float compressionRatio = 0;     //!< UTF-8 bytes of `text` ÷ its zlib-compressed bytes
};

//! UTF-8 length of `text` over its zlib-compressed length; 0 for an empty text.
float compressionRatio(const std::string& text);

//! Whether `result` must be decoded again at the next temperature: too repetitive, too
//! unlikely on average or at its first token, unless the window looks silent.
bool needsFallback(const WhisperWindowResult& result, const WhisperDecodingOptions& options);

//! Whether `text` is only a non-speech annotation such as "[BLANK_AUDIO]" or "(music)",
//! which the model writes for noise and silence.
bool isNonSpeechAnnotation(const std::string& text);

//! Whether a window gives no text: likely silent and not confidently decoded anyway, or
//! holding nothing but a non-speech annotation.
bool isSilentWindow(const WhisperWindowResult& result, const WhisperDecodingOptions& options);

} // namespace corvane
