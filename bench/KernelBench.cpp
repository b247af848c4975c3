// Our CPU kernels on a real model: prefill and decode throughput of the language model, the
// quantized matrix-vector product beside MLX's and beside this machine's memory bandwidth (a
// STREAM-like read in the same run). Usage: KernelBench MODEL_FOLDER THREADS [PROMPT_TOKENS [DECODE_TOKENS
// [--decode-only]]]; the last prints only the decode rate, the best of three runs (for quick
// comparisons of one change). BENCH_KERNEL_PATH=avx2 or scalar runs that path where the
// processor has a better one.
// (bench/llm_vs_llamacpp.sh runs it beside llama.cpp on the same model and prints ratios.)
#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/QuantizedBlocks.h"
#include "Engine/Kernels/QuantizedMatmul.h"
#include "Engine/LLM/Qwen3Model.h"
#include "Engine/LLM/TokenGenerator.h"

#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

using namespace corvane;
namespace mx = mlx::core;

namespace {

// Measured on the monotonic clock, so a change of the system time during a run cannot distort a
// figure.
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

//! Read bandwidth in GB/s over the kernel pool: the best of five sums over 512 MiB.
double readBandwidth()
{
    // 128 Mi floats of 4 bytes make the 512 MiB. Filling them with 1.0 writes every page before
    // the first timed round, so no round pays for first-touch page faults.
    std::vector<float> data(std::size_t(128) << 20, 1.0f);
    auto& pool = kernels::KernelThreadPool::shared();
    const int tasks = 256;
    // 134217728 floats over 256 tasks is 524288 floats, or 2 MiB, per task. That is a multiple of
    // 16, which the inner loop relies on to stay inside its chunk.
    const std::size_t chunk = data.size() / tasks;
    std::vector<double> sums(tasks);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        pool.run(tasks, [&](int t) {
            // Sixteen separate sums let the compiler use vector instructions without reordering
            // float additions. One running sum would make each addition wait for the one before,
            // and the loop would time the adder instead of memory.
            float s[16] = {};
            const float* p = data.data() + std::size_t(t) * chunk;
            for (std::size_t i = 0; i < chunk; i += 16) {
                for (int j = 0; j < 16; ++j) {
                    s[j] += p[i + j];
                }
            }
            sums[std::size_t(t)] = std::accumulate(s, s + 16, 0.0);
        });
        best = std::max(best, double(data.size() * sizeof(float)) / seconds(start) / 1e9);
    }
    return best;
}

// Counts the packed weights together with their scales, biases and additive bias, since a product
// reads them all. A part the layer does not have adds nothing.
std::size_t bytesOf(const Linear& l)
{
    std::size_t n = l.weight.nbytes();
    for (const auto* part : { &l.scales, &l.biases, &l.bias }) {
        if (*part) {
            n += (*part)->nbytes();
        }
    }
    return n;
}

//! The bytes of weights one decode step reads: every projection and the output head.
std::size_t bytesPerToken(const Qwen3Model& model)
{
    // Without a separate output head the embedding matrix serves as the head and is read in full.
    // With one, the embedding is left out: looking up one token's row is negligible beside a full
    // matrix.
    std::size_t n = bytesOf(model.weights.lmHead ? *model.weights.lmHead : model.weights.embedding);
    for (const auto& layer : model.weights.layers) {
        for (const auto* l : { &layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down }) {
            n += bytesOf(*l);
        }
    }
    return n;
}

//! GB/s of one matrix-vector product with `l`: ours and MLX's.
nlohmann::json matrixVector(const Linear& l, const char* name)
{
    // The weights are packed into 32-bit words, so shape(1) counts words, not columns: 128 words
    // at 4 bits are 128 * 32 / 4 = 1024 columns. The layer must be quantized, because its scales
    // and biases are dereferenced below.
    const int k = l.weight.shape(1) * 32 / l.quantization.bits;
    auto x = mx::random::normal({ 1, k });
    mx::eval(x);
    const auto time = [&](bool ours, int reps) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            auto y = ours ? kernels::quantizedMatmul(x, l.weight, *l.scales, *l.biases, l.quantization.groupSize,
                                                     l.quantization.bits)
                          : mx::quantized_matmul(x, l.weight, *l.scales, l.biases, true, l.quantization.groupSize,
                                                 l.quantization.bits);
            // MLX is lazy: without an eval in each repetition the loop would only build graphs.
            // The input is evaluated before timing for the same reason, or its random numbers
            // would be charged to the first product.
            mx::eval(y);
        }
        return seconds(start) / reps;
    };
    // The result is dropped: this run warms caches and the pool before the 50 timed repetitions.
    time(true, 3);
    const double ours = time(true, 50);
    const double theirs = time(false, 3);
    const double gb = double(bytesOf(l)) / 1e9;
    // Both rates divide the same bytes by the seconds of one product. The ratio is their time over
    // ours, so above 1 means ours is faster: 2 ms against 1 ms gives 2.
    return { { "matrix", name }, { "shape", { l.weight.shape(0), k } }, { "ours_gbps", gb / ours },
             { "mlx_gbps", gb / theirs }, { "ours_over_mlx", theirs / ours } };
}

//! GB/s of the matrix-vector products of one decode step (every projection of every layer,
//! one graph), so the weights come from memory as they do in a decode step: the best of five.
double decodeProducts(const Qwen3Model& model)
{
    // Holds pointers into the model's layers, so the model must outlive the list. Each input is
    // evaluated here, so the rounds time products only.
    std::vector<std::pair<const Linear*, mx::array>> products;
    std::size_t bytes = 0;
    for (const auto& layer : model.weights.layers) {
        for (const auto* l : { &layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down }) {
            auto x = mx::random::normal({ 1, l->weight.shape(1) * 32 / l->quantization.bits });
            mx::eval(x);
            products.emplace_back(l, x);
            bytes += bytesOf(*l);
        }
    }
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        // New outputs for every round: an MLX array that has been evaluated keeps its result, and
        // evaluating it again would do no work.
        std::vector<mx::array> outs;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [l, x] : products) {
            outs.push_back(kernels::quantizedMatmul(x, l->weight, *l->scales, *l->biases, l->quantization.groupSize,
                                                    l->quantization.bits));
        }
        mx::eval(outs);
        best = std::max(best, double(bytes) / seconds(start) / 1e9);
    }
    return best;
}

//! A prefill's product with `l` on `rows` activation rows, cut into the library's 64 × 64
//! tiles over the pool: GMAC/s of the matrix kernel and of the dot kernel it replaces, each
//! the best of three in the same run (activations quantized once, outside the timing), and
//! the time of quantizing the rows (one row per task) against the product's.
nlohmann::json prefillProducts(const Linear& l, const char* name, int rows)
{
    const int bits = l.quantization.bits;
    const int n = l.weight.shape(0);
    const int k = l.weight.shape(1) * 32 / bits;
    const int groups = k / kernels::quantGroup;
    auto input = mx::random::normal({ rows, k });
    // The kernels below take raw pointers and are told the scales are f32, so both arrays are
    // converted whatever type the model stores. They must be evaluated before data() is taken, and
    // these locals keep the buffers alive while the views use them.
    auto scales = mx::astype(*l.scales, mx::float32);
    auto biases = mx::astype(*l.biases, mx::float32);
    mx::eval(input, scales, biases);
    // One signed byte per activation, plus one scale and one sum per group of each row. The view x
    // keeps pointers into these vectors, so they must not be resized after it is built.
    std::vector<std::int8_t> q(std::size_t(rows) * std::size_t(k));
    std::vector<float> xScale(std::size_t(rows) * std::size_t(groups)), xSum(xScale.size());
    auto& pool = kernels::KernelThreadPool::shared();
    const auto quantize = [&] {
        pool.run(rows, [&](int r) {
            kernels::quantizeActivationRow(input.data<float>() + std::int64_t(r) * k, k, bits,
                                           q.data() + std::int64_t(r) * k, xScale.data() + std::int64_t(r) * groups,
                                           xSum.data() + std::int64_t(r) * groups);
        });
    };
    const kernels::QuantizedActivations x { q.data(), xScale.data(), xSum.data(), k };
    const kernels::QuantizedWeightRows w { reinterpret_cast<const std::uint8_t*>(l.weight.data<std::uint32_t>()),
                                           k * bits / 8, n, scales.data<float>(), biases.data<float>(),
                                           kernels::ScaleType::f32, bits };
    std::vector<float> out(std::size_t(rows) * std::size_t(n));
    const int tile = 64;
    const int columnTiles = (n + tile - 1) / tile;
    // Splits the output into a grid of tiles, one task each. With 307 rows and n = 1000 there are
    // 16 column tiles and 5 row tiles, so 80 tasks; task 17 starts at column 64, row 64. Tiles
    // never overlap, so tasks write to out without a lock.
    const auto product = [&](bool matrix) {
        // Looked up on every call rather than once, so a path forced between two measurements
        // takes effect.
        const auto dot = kernels::activeQuantizedDot();
        const auto tileKernel = kernels::activeQuantizedTile();
        pool.run(columnTiles * ((rows + tile - 1) / tile), [&](int task) {
            const int n0 = (task % columnTiles) * tile, m0 = (task / columnTiles) * tile;
            // Tiles at the edges are cut short: with n = 1000 the last column tile starts at 960
            // and has 40 columns, and with 307 rows the last row tile starts at 256 and has 51.
            const int count = std::min(tile, n - n0), m1 = std::min(rows, m0 + tile);
            const auto part = kernels::afterRows(w, n0, groups);
            // The same view from row n0 on, but with its row count limited to this tile, so a
            // kernel does not run on into the neighbouring task's columns.
            const auto run = kernels::QuantizedWeightRows { part.bytes, part.rowBytes, count, part.scales,
                                                            part.biases, part.type, part.bits };
            float* at = out.data() + std::int64_t(m0) * n + n0;
            // If the active path has no tile kernel, the matrix run falls through to the dot
            // kernel. matrix_over_dot then compares that kernel with itself and comes out near 1.
            if (matrix && tileKernel) {
                tileKernel(x, m0, m1 - m0, run, at, n);
                return;
            }
            // The dot kernel takes at most maxRows activation rows per call, so the last call of a
            // tile may get fewer. The output moves down by r - m0 rows, because at already points
            // at the tile's first row.
            for (int r = m0; r < m1; r += dot.maxRows) {
                dot.kernel(x, r, std::min(dot.maxRows, m1 - r), run, at + std::int64_t(r - m0) * n, n);
            }
        });
    };
    const auto best = [](const auto& f) {
        double t = 1e30;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            f();
            t = std::min(t, seconds(start));
        }
        return t;
    };
    // Fills the activations that the products read and touches their memory before anything is
    // timed. The timed repetitions after it write the same values again.
    quantize();
    const double quantizing = best(quantize);
    // Starting from a double keeps rows * n * k out of int arithmetic, which large layers and long
    // prompts could overflow. 307 rows on a 1024 x 1024 matrix are about 0.32 GMAC.
    const double macs = double(rows) * n * k / 1e9;
    const double matrix = best([&] { product(true); });
    const double dot = best([&] { product(false); });
    return { { "matrix", name },
             { "shape", { rows, n, k } },
             { "matrix_gmacs", macs / matrix },
             { "dot_gmacs", macs / dot },
             { "matrix_over_dot", dot / matrix },
             { "quantize_over_product", quantizing / matrix } };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: KernelBench MODEL_FOLDER THREADS [PROMPT_TOKENS [DECODE_TOKENS]]\n";
        return 2;
    }
    const int threads = std::stoi(argv[2]);
    const int promptTokens = argc > 3 ? std::stoi(argv[3]) : 307;
    const int decodeTokens = argc > 4 ? std::stoi(argv[4]) : 32;
    // Set before the bandwidth test, the first user of the pool here, so that the memory figure
    // and the model's figures come from the same thread count.
    kernels::setKernelThreads(threads);
    // Values other than scalar and avx2 are ignored, and the default path stays.
    if (const char* path = std::getenv("BENCH_KERNEL_PATH")) {
        const std::string name = path;
        if (name == "scalar" || name == "avx2") {
            kernels::forcePath(name == "scalar" ? kernels::KernelPath::scalar : kernels::KernelPath::avx2);
        }
    }
    // Recognized only as the fifth argument, so both token counts must be given before it. It also
    // skips the bandwidth test, whose result this mode does not print.
    const bool decodeOnly = argc > 5 && std::string(argv[5]) == "--decode-only";
    const double bandwidth = decodeOnly ? 0.0 : readBandwidth();
    const auto model = Qwen3Model::load(argv[1]);

    std::vector<int> prompt(static_cast<std::size_t>(promptTokens));
    for (int i = 0; i < promptTokens; ++i) {
        // A repeatable prompt of scattered ids: 1000, 8919, 16838, 4757 and so on, all from 1000
        // to 20999. 7919 shares no factor with 20000, so no id repeats within the first 20000
        // tokens.
        prompt[std::size_t(i)] = 1000 + (i * 7919) % 20000;
    }
    GenerationParameters p;
    // One more than asked for, because the rates below leave the first token out of the decode
    // count: 32 requested gives up to 33 generated and 32 counted.
    p.maxTokens = decodeTokens + 1;
    const std::set<int> none;
    generateTokens(model, std::vector<int>(prompt.begin(), prompt.begin() + std::min(promptTokens, 16)), p, none, [](int) {}, {}); // warm-up
    if (decodeOnly) {
        double best = 0;
        for (int round = 0; round < 3; ++round) {
            const auto run = generateTokens(model, prompt, p, none, [](int) {}, {});
            best = std::max(best, (run.generatedTokens - 1) / run.decodeSeconds);
        }
        std::cout << "decode " << best << " tok/s\n";
        return 0;
    }
    const auto info = generateTokens(model, prompt, p, none, [](int) {}, {});
    const double decode = (info.generatedTokens - 1) / info.decodeSeconds;
    // The ceiling if each token had to read all its weights from memory once: 50 GB/s over 2 GB
    // per token allows 25 tokens per second, so decoding at 20 would show as 0.8 in
    // decode_over_bound.
    const double bound = bandwidth * 1e9 / double(bytesPerToken(model));

    const auto& layer = model.weights.layers.front();
    nlohmann::json out { { "threads", threads },
                         { "prompt_tokens", info.promptTokens },
                         { "prefill_tps", info.promptTokens / info.prefillSeconds },
                         { "decode_tps", decode },
                         { "read_gbps", bandwidth },
                         { "bytes_per_token", bytesPerToken(model) },
                         { "decode_bound_tps", bound },
                         { "decode_over_bound", decode / bound },
                         { "decode_products_gbps", decodeProducts(model) },
                         { "prefill_products",
                           { prefillProducts(layer.q, "q", promptTokens),
                             prefillProducts(layer.gate, "gate", promptTokens),
                             prefillProducts(layer.down, "down", promptTokens) } },
                         { "prefill_products_avx2", [&] {
                              // Elements of a braced list are evaluated in order, so this switch
                              // leaves the entries above alone. Without the second forcePath the
                              // matrix_vector products that follow would run on AVX2 too.
                              kernels::forcePath(kernels::KernelPath::avx2);
                              auto gate = prefillProducts(layer.gate, "gate", promptTokens);
                              kernels::forcePath(kernels::bestPath());
                              return gate;
                          }() },
                         { "matrix_vector",
                           { matrixVector(layer.q, "q"), matrixVector(layer.gate, "gate"),
                             matrixVector(layer.down, "down") } } };
    // dump() without an indent keeps the whole object on one line, behind a fixed first word that
    // a script can look for.
    std::cout << "corvane " << out.dump() << "\n";
    return 0;
}
