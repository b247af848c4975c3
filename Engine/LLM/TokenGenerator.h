#pragma once

#include "Engine/LLM/Qwen3Model.h"
#include "Engine/LLM/Sampler.h"

#include <functional>
#include <set>
#include <vector>

namespace corvane {

//! Why a generation ended.
enum class StopReason {
    stop,      //!< the model wrote an end-of-sequence token
    length,    //!< the token limit was reached
    cancelled, //!< the caller asked to stop
};

struct GenerationParameters {
    int maxTokens = 256;
    SamplingParameters sampling;
    int prefillStep = 2048; //!< prompt tokens per forward pass while reading the prompt
};

//! What one generation did, for the caller and for throughput figures.
struct GenerationInfo {
    StopReason reason = StopReason::stop;
    int promptTokens = 0;
    int generatedTokens = 0; //!< excluding the end-of-sequence token
    double prefillSeconds = 0; //!< until the first new token was known
    double decodeSeconds = 0;  //!< from then to the end
};

//! Runs `model` over `prompt`, then produces one token at a time: each new token goes to
//! `onToken` unless it is in `stopTokens`, which ends the generation. `shouldStop` is asked
//! before each token; true ends it with `cancelled`. Blocking; run it on the MLX thread.
GenerationInfo generateTokens(const Qwen3Model& model, const std::vector<int>& prompt,
                              const GenerationParameters& parameters, const std::set<int>& stopTokens,
                              const std::function<void(int)>& onToken, const std::function<bool()>& shouldStop);

} // namespace corvane
