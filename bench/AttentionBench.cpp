// Prefill attention over a key/value cache: our kernel beside MLX's scaled_dot_product_attention
// on the same inputs in the same run, for the shapes of the language models' layers (a prompt
// read at once, the cache buffers larger than what is stored). Prints milliseconds per call and
// the ratio MLX / ours.
//
// usage: AttentionBench THREADS [LENGTH [POSITIONS]] (POSITIONS stored, the queries the last
// LENGTH of them; 1 over a few hundred is a decoder's step)

#include "Engine/Kernels/Attention.h"
#include "Engine/Kernels/KernelThreadPool.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace mx = mlx::core;

namespace {

template <class F>
double bestMilliseconds(F&& run)
{
    double best = 1e30;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::stoi(argv[1]) : 2;
    const int length = argc > 2 ? std::stoi(argv[2]) : 307;
    const int stored = std::max(length, argc > 3 ? std::stoi(argv[3]) : length);
    const bool causal = length > 1;
    corvane::kernels::setKernelThreads(threads);
    struct Shape {
        const char* name;
        int heads, kvHeads, d;
    } shapes[] = { { "SmolLM2-360M layer", 15, 5, 64 }, { "SmolLM2-1.7B layer", 32, 32, 64 },
                   { "Qwen3 layer", 16, 8, 128 }, { "Whisper base decoder layer", 8, 8, 64 } };
    mx::random::seed(1);
    const int capacity = (stored + 255) / 256 * 256;
    for (const auto& s : shapes) {
        auto q = mx::random::normal({ 1, length, s.heads, s.d });
        auto k = mx::random::normal({ 1, s.kvHeads, capacity, s.d });
        auto v = mx::random::normal({ 1, s.kvHeads, capacity, s.d });
        mx::eval(q, k, v);
        const float scale = 1.0f / std::sqrt(float(s.d));
        const double ours = bestMilliseconds([&] { mx::eval(corvane::kernels::attention(q, k, v, scale, causal, stored)); });
        auto qt = mx::transpose(q, { 0, 2, 1, 3 });
        auto ks = mx::slice(k, { 0, 0, 0, 0 }, { 1, s.kvHeads, stored, s.d });
        auto vs = mx::slice(v, { 0, 0, 0, 0 }, { 1, s.kvHeads, stored, s.d });
        const double theirs =
            bestMilliseconds([&] { mx::eval(mx::fast::scaled_dot_product_attention(qt, ks, vs, scale, -1, causal ? "causal" : "")); });
        std::printf("%s (%d heads over %d, width %d), %d queries over %d, %d threads: ours %.3f ms, MLX %.3f ms (%.2fx)\n",
                    s.name, s.heads, s.kvHeads, s.d, length, stored, threads, ours, theirs, theirs / ours);
    }
}
