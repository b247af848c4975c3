#include "Engine/LLM/Sampler.h"

#include <mlx/mlx.h>

namespace mx = mlx::core;

namespace corvane {

mx::array sampleToken(const mx::array& logprobs, const SamplingParameters& p)
{
    if (p.temperature <= 0) {
        return mx::argmax(logprobs, -1);
    }
    auto scaled = mx::astype(logprobs, mx::float32) * (1.0f / p.temperature);
    if (p.topP >= 1.0f) {
        return mx::random::categorical(scaled, -1);
    }
    // Sort by probability, keep each token whose predecessors' mass is still below top-p
    // (so the most likely token always stays), and sample among those.
    auto order = mx::argsort(mx::negative(scaled), -1);
    auto sortedLogits = mx::take_along_axis(scaled, order, -1);
    auto sortedProbs = mx::softmax(sortedLogits, -1);
    auto before = mx::cumsum(sortedProbs, -1) - sortedProbs;
    auto kept = mx::where(mx::less(before, mx::array(p.topP)), sortedLogits,
                          mx::array(-std::numeric_limits<float>::infinity()));
    auto choice = mx::random::categorical(kept, -1);
    return mx::squeeze(mx::take_along_axis(order, mx::expand_dims(choice, -1), -1), -1);
}

} // namespace corvane
