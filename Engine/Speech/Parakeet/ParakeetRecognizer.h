#pragma once

#include "Engine/Speech/Parakeet/ParakeetConfig.h"
#include "Engine/Speech/Parakeet/ParakeetFeatures.h"
#include "Engine/Speech/Parakeet/ParakeetResult.h"
#include "Engine/Speech/Parakeet/ParakeetVocabulary.h"
#include "Engine/Speech/Parakeet/ParakeetWeights.h"
#include "Engine/Speech/Parakeet/ParakeetWindows.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! A loaded Parakeet TDT checkpoint (config, weights, vocabulary, front end) and the
//! recognition of 16 kHz mono buffers of any length. Immutable once loaded; use it from
//! one thread at a time (the MLX worker).
class ParakeetRecognizer {
public:
    //! The language codes the model takes as a hint.
    static const std::vector<std::string>& hintLanguages();

    //! The files a complete model folder holds.
    static const std::vector<std::string>& files();

    //! Loads the model files of `folder`; throws ParakeetLoadError. `precision` is that of
    //! the linear products (encoder and decoder). bfloat16 by default: about 1.6 times the
    //! speed and half the memory of the weights, with the same tokens as float32 on the
    //! reference's fixtures and the same word error rate on a 10-minute recording. float32
    //! gives the checkpoint's own products; it is taken when the processor lacks bfloat16
    //! products.
    static std::shared_ptr<const ParakeetRecognizer>
    load(const std::filesystem::path& folder,
         kernels::LinearPrecision precision = kernels::LinearPrecision::bfloat16);

    //! Recognises `samples` (16 kHz mono). Non-finite samples count as silence; fewer than
    //! two front-end frames (20 ms) give no tokens. `language` is a hint only: this model
    //! transcribes every language of its set alike. `shouldStop` is polled between layers
    //! and decoder steps; when it returns true the call throws Cancelled.
    ParakeetResult recognize(const std::vector<float>& samples, const std::optional<std::string>& language = {},
                             const std::function<bool()>& shouldStop = {}) const;

    //! The tokens of one stretch decoded on its own, their spans from `begin`.
    std::vector<ParakeetToken> recognizeWindow(const std::vector<float>& samples, std::size_t begin, std::size_t end,
                                               const std::function<bool()>& shouldStop = {}) const;

    const ParakeetConfig& config() const { return config_; }
    const ParakeetVocabulary& vocabulary() const { return vocabulary_; }
    const ParakeetWindowPlan& windowPlan() const { return plan_; }
    //! The same model with another window plan (tests of the seams on short audio).
    std::shared_ptr<const ParakeetRecognizer> withWindowPlan(ParakeetWindowPlan plan) const;

private:
    ParakeetRecognizer(ParakeetConfig config, std::shared_ptr<const ParakeetWeights> weights,
                       ParakeetVocabulary vocabulary);

    ParakeetConfig config_;
    std::shared_ptr<const ParakeetWeights> weights_;
    ParakeetVocabulary vocabulary_;
    ParakeetFeatures features_;
    ParakeetWindowPlan plan_;
};

} // namespace corvane
