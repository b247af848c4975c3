#pragma once

#include <mlx/array.h>

#include <optional>

namespace corvane {

//! How the next token is chosen from the model's log-probabilities.
struct SamplingParameters {
    float temperature = 0; //!< 0: always the most likely token
    float topP = 1.0f;     //!< nucleus: sample among the fewest tokens whose probability reaches this
};

//! The next token ([1] int32, lazy) from `logprobs` ([1, vocab]). Sampling draws from MLX's
//! global random state.
mlx::core::array sampleToken(const mlx::core::array& logprobs, const SamplingParameters& parameters);

} // namespace corvane
