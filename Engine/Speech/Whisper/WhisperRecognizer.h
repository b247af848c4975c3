#pragma once

#include "Engine/Speech/Whisper/WhisperConfig.h"
#include "Engine/Speech/Whisper/WhisperDecodingOptions.h"
#include "Engine/Speech/Whisper/WhisperLogMel.h"
#include "Engine/Speech/Whisper/WhisperSegments.h"
#include "Engine/Speech/Whisper/WhisperTokenizer.h"
#include "Engine/Speech/Whisper/WhisperWeights.h"
#include "Engine/Speech/Whisper/WhisperWindowResult.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvane {

//! Everything one transcription of a buffer produced.
struct WhisperTranscription {
    std::vector<WhisperSegment> segments;
    std::string text;     //!< all segment texts as the model wrote them, concatenated
    std::string language; //!< the language decoded with (given or detected)
    int fallbacks = 0;    //!< windows decoded again at a higher temperature
};

//! A loaded Whisper checkpoint (config, weights, tokenizer, front end) and the transcription
//! loop over 30 s windows: language detection, decoding with timestamps, temperature
//! fallback and no-speech skipping. Immutable once loaded; its owner runs it on one thread
//! at a time (WhisperModel's MLX worker), as MLX streams belong to the thread that made them.
class WhisperRecognizer {
public:
    //! Loads the model files of `folder` and logs what it loaded; throws WhisperLoadError
    //! (or Cancelled when `shouldStop` says so between tensors).
    static std::shared_ptr<const WhisperRecognizer> load(const std::filesystem::path& folder,
                                                         const std::function<bool()>& shouldStop = {});

    //! Transcribes 16 kHz mono samples of any length. `shouldStop` is polled between tokens;
    //! when it returns true the transcription throws Cancelled.
    WhisperTranscription transcribe(const std::vector<float>& samples, const WhisperDecodingOptions& options,
                                    const std::function<bool()>& shouldStop = {}) const;

    const WhisperConfig& config() const { return config_; }
    const WhisperTokenizer& tokenizer() const { return tokenizer_; }

private:
    WhisperRecognizer(WhisperConfig config, WhisperWeights weights, WhisperTokenizer tokenizer);

    //! The language code the model hears in the window's audio features.
    std::string detectLanguage(const mx::array& features) const;
    //! Decodes one window at one temperature.
    WhisperWindowResult decodeWindow(const mx::array& features, const std::vector<int>& prompt, float temperature,
                                     const WhisperDecodingOptions& options, std::mt19937& random,
                                     const std::function<bool()>& shouldStop) const;
    //! Decodes one window, raising the temperature while the result needs it.
    WhisperWindowResult decodeWithFallback(const mx::array& features, const std::vector<int>& prompt,
                                           const WhisperDecodingOptions& options, std::mt19937& random,
                                           const std::function<bool()>& shouldStop, int& fallbacks) const;
    //! Forbids what the timestamp grammar does not allow next; `sampled` excludes the prompt.
    void applyTimestampRules(std::vector<float>& logits, const std::vector<int>& sampled) const;

    WhisperConfig config_;
    WhisperWeights weights_;
    WhisperTokenizer tokenizer_;
    WhisperLogMel logMel_;
};

} // namespace corvane
