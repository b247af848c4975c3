#pragma once

#include "Engine/Kernels/QuantizedBlocks.h"
#include "Engine/LLM/KVCache.h"
#include "Engine/LLM/Qwen3Weights.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

//! One token through the decoder outside an MLX graph: the embedding, every layer, the final
//! norm and the output projection run straight on the weights' memory in our kernels, with the
//! keys and values written into the cache's own buffers (the ones the graph path's prefill
//! fills). A layer is five jobs on the kernel pool: the query, key and value products; the
//! query and key norms, rotation, cache write and attention, one task per query head; the output
//! projection onto the residual; the gate and up products with their SwiGLU; the down projection
//! onto the residual (with enough key/value heads for the threads, the first two are one job,
//! a task per key/value head). The norms and the rounding of activations to int8 in between run on the
//! calling thread. Its scratch is allocated once; a step allocates nothing but when the cache
//! grows. Covers checkpoints whose every product is packed in 4 or 8 bits in groups of 64
//! without biases; the logits agree with forward()'s to within the rounding of activations.
class Qwen3DecodeStep {
public:
    //! The step for a model, or nullptr when it does not cover it (one log line says why).
    static std::shared_ptr<Qwen3DecodeStep> make(const Qwen3Weights& weights, const Qwen3Config& config);
    //! Why the step does not cover a model, or nullptr when it does.
    static const char* uncovered(const Qwen3Weights& weights, const Qwen3Config& config);

    Qwen3DecodeStep(const Qwen3Weights& weights, const Qwen3Config& config);

    //! The logits (vocab floats) after `token` at position cache.offset(), whose keys and values
    //! it appends to `cache`. The result stays valid until the next call. One call at a time.
    const std::vector<float>& logits(int token, KVCache& cache);

private:
    //! A packed weight matrix as the dot kernel reads it.
    struct Matrix {
        kernels::QuantizedWeightRows rows;
        int k = 0; //!< inputs per row
    };
    struct Layer {
        Matrix q, k, v, o, gate, up, down;
        std::vector<float> inputNorm, postAttentionNorm, qNorm, kNorm;
    };
    //! int8 activations of one vector in the layout of QuantizedActivations.
    struct Activations {
        std::vector<std::int8_t> q;
        std::vector<float> scale, sum;
        kernels::QuantizedActivations view(int k) const { return { q.data(), scale.data(), sum.data(), k }; }
    };

    static Matrix matrix(const Linear& linear);
    void embed(int token);
    //! Rounds x (k floats) to int8 for matrices of `bits` into `a`.
    static void quantize(const float* x, int k, int bits, Activations& a);
    //! Runs `job` over the pool as `tasks` tasks (one inline when the pool has one thread).
    void run(int tasks, const std::function<void(int)>& job);
    //! Runs `rows` (of `rowBytes` each) are split into: one for about every taskBytes of weights,
    //! at least one per thread and at most tasksPerThread per thread, each a multiple of `unit`.
    int taskCount(int rows, int unit, std::int64_t rowBytes) const;
    static std::pair<int, int> runOf(int task, int tasks, int rows, int unit);
    //! out[n] = x · w[n] for rows [begin, end) of w.
    static void multiplyRows(const kernels::QuantizedActivations& x, const Matrix& w, int begin, int end, float* out);

    // The five jobs of a layer (and the output projection), one task each call.
    void queryKeyValueTask(int task);
    void attentionTask(int head);
    //! The query, key and value rows of key/value head `group` and the attention of its query
    //! heads: the two jobs in one, when there are enough groups to go round the threads.
    void groupTask(int group);
    //! The output and down projections: the task's rows of w · (the attention, or the feed-
    //! forward's inner activations), added to the residual.
    void addProduct(const Matrix& w, int task);
    void gateUpTask(int task);
    void headTask(int task);

    Qwen3Weights weights_; //!< shares the model's arrays, keeping the memory read below alive
    Qwen3Config config_;
    Matrix head_;
    std::vector<float> finalNorm_;
    std::vector<Layer> layers_;
    std::vector<float> frequencies_;
    bool quantizeHeads_; //!< each attention task rounds its own head's output (headDim % 64 == 0)

    std::mutex mutex_; //!< one step at a time: the scratch below is the step's
    // Per step: the layer and position being computed, and the cache layer written.
    const Layer* layer_ = nullptr;
    int position_ = 0;
    int tasks_ = 1;
    KVCache::HostLayer cacheLayer_ {};
    std::vector<float> cosine_, sine_;
    // Scratch, sized once.
    std::vector<float> h_, x_, qkv_, attention_, gate_, up_, mlp_, sums_, keys_, scores_, logits_;
    //! The rounded input of the products being run, and that of the next ones, which the tasks
    //! before them write (the attention's output for the output projection, the SwiGLU's for
    //! the down projection) while other tasks still read `in_`.
    Activations in_, mlpIn_;
    std::function<void(int)> queryKeyValueJob_, attentionJob_, groupJob_, outputJob_, gateUpJob_, downJob_, headJob_;
};

} // namespace corvane
