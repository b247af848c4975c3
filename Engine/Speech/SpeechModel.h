#pragma once

#include "Engine/Speech/Language.h"
#include "Engine/Speech/TimedText.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! A speech recogniser of 16 kHz mono 32-bit float samples. Every recognition in the
//! system goes through this seam.
class SpeechModel {
public:
    virtual ~SpeechModel() = default;

    //! The name recorded with every result ("parakeet-v3", or Whisper's variant).
    virtual std::string modelName() const = 0;

    //! The recognised text; an absent language asks the model to detect it.
    virtual asio::awaitable<std::string> transcribe(std::vector<float> samples, std::optional<Language> language) = 0;

    //! The recognised text as timed pieces, seconds from the first sample of `samples`.
    //! Default: one piece over the whole buffer holding `transcribe`'s text exactly as
    //! returned (not trimmed).
    virtual asio::awaitable<std::vector<TimedText>> transcribeTimed(std::vector<float> samples,
                                                                    std::optional<Language> language)
    {
        const double end = double(samples.size()) / 16000.0;
        // The call is made apart from the co_await so that no argument temporary lives across
        // the suspension (GCC 12 destroys such temporaries twice when an error unwinds).
        auto operation = transcribe(std::move(samples), std::move(language));
        auto text = co_await std::move(operation);
        co_return std::vector<TimedText> { TimedText { 0.0, end, std::move(text) } };
    }
};

} // namespace corvane
