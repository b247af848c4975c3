#include "Engine/LLM/TokenGenerator.h"

#include "Engine/LLM/KVCache.h"
#include "Engine/LLM/ModelLoadError.h"
#include "Engine/LLM/Qwen3Forward.h"

#include "Engine/Kernels/KernelPath.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <chrono>

namespace mx = mlx::core;

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

//! The next token after `tokens` ([1, L]), lazily: the logits of the last position as
//! log-probabilities, then the sampler.
mx::array step(const Qwen3Model& model, const mx::array& tokens, KVCache& cache, const SamplingParameters& sampling)
{
    auto logits = forward(model.weights, model.config, tokens, cache);
    const int length = logits.shape(1);
    logits = mx::squeeze(mx::slice(logits, { 0, length - 1, 0 }, { 1, length, logits.shape(2) }), 1);
    auto logprobs = logits - mx::logsumexp(logits, -1, true);
    return sampleToken(logprobs, sampling);
}

mx::array tokenArray(const std::vector<int>& ids, std::size_t begin, std::size_t end)
{
    std::vector<int32_t> part(ids.begin() + std::ptrdiff_t(begin), ids.begin() + std::ptrdiff_t(end));
    return mx::array(part.data(), { 1, int(part.size()) }, mx::int32);
}

//! The token `sampling` chooses from the decode step's logits: the first most likely one when
//! greedy (as argmax chooses), else MLX's sampler over their log-probabilities.
int chooseToken(const std::vector<float>& logits, const SamplingParameters& sampling)
{
    if (sampling.temperature <= 0) {
        return int(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }
    const auto row = mx::array(logits.data(), { 1, int(logits.size()) }, mx::float32);
    return sampleToken(row - mx::logsumexp(row, -1, true), sampling).item<int32_t>();
}

//! The generated tokens, each from `next(n)`, until the length, a cancellation or a stop token
//! ends them; the prefill's time runs until the first is known.
template <class Next>
void emitTokens(Next&& next, const GenerationParameters& parameters, const std::set<int>& stopTokens,
                const std::function<void(int)>& onToken, const std::function<bool()>& shouldStop,
                Clock::time_point start, GenerationInfo& info)
{
    Clock::time_point decodeStart = start;
    for (int n = 0;; ++n) {
        if (n == parameters.maxTokens) {
            info.reason = StopReason::length;
            break;
        }
        if (shouldStop && shouldStop()) {
            info.reason = StopReason::cancelled;
            break;
        }
        const int token = next(n);
        if (n == 0) {
            info.prefillSeconds = secondsSince(start);
            decodeStart = Clock::now();
        }
        if (stopTokens.count(token)) {
            info.reason = StopReason::stop;
            break;
        }
        ++info.generatedTokens;
        onToken(token);
    }
    info.decodeSeconds = secondsSince(decodeStart);
}

} // namespace

GenerationInfo generateTokens(const Qwen3Model& model, const std::vector<int>& prompt,
                              const GenerationParameters& parameters, const std::set<int>& stopTokens,
                              const std::function<void(int)>& onToken, const std::function<bool()>& shouldStop)
{
    GenerationInfo info;
    info.promptTokens = int(prompt.size());
    if (prompt.empty()) {
        throw ModelLoadError("A generation needs at least one prompt token.");
    }
    const auto start = Clock::now();
    KVCache cache(model.config.layers);

    // Read the prompt but its last token in chunks; the last goes through the decode path.
    std::size_t done = 0;
    while (prompt.size() - done > 1) {
        const std::size_t n = std::min<std::size_t>(std::size_t(parameters.prefillStep), prompt.size() - done - 1);
        forward(model.weights, model.config, tokenArray(prompt, done, done + n), cache);
        mx::eval(cache.state());
        done += n;
    }
    if (model.decodeStep && !kernels::usingMlxOperations()) {
        // Each token is read by the host decode step as soon as it is known.
        int last = prompt.back();
        emitTokens(
            [&](int) {
                last = chooseToken(model.decodeStep->logits(last, cache), parameters.sampling);
                return last;
            },
            parameters, stopTokens, onToken, shouldStop, start, info);
        return info;
    }
    auto next = step(model, tokenArray(prompt, done, prompt.size()), cache, parameters.sampling);
    mx::async_eval(next);
    emitTokens(
        [&](int n) {
            // Queue the step after this one before waiting for this token, so the two overlap.
            auto current = next;
            if (n + 1 < parameters.maxTokens) {
                next = step(model, mx::reshape(current, { 1, 1 }), cache, parameters.sampling);
                mx::async_eval(next);
            }
            return current.item<int32_t>();
        },
        parameters, stopTokens, onToken, shouldStop, start, info);
    return info;
}

} // namespace corvane
