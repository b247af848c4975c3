/*
 * Computes the logits for one token on the CPU, reading packed weights and the key and value cache
 * as raw memory instead of building an MLX graph. A coverage check decides beforehand whether a
 * model's layout suits this. Each call embeds the token, lets every layer add its attention and
 * then its MLP result to the running state `h_`, and ends with the output projection. Pool tasks
 * receive only an index; the layer, position, cache pointers and task count are members set before
 * each run, so one run must end before the next is set up, and a mutex admits one call at a time.
 */
#include "Engine/LLM/Qwen3DecodeStep.h"

#include "Engine/Kernels/CacheAttention.h"
#include "Engine/Kernels/KernelSupport.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/Kernels/RmsNorm.h"
#include "Engine/Kernels/Rope.h"
#include "Engine/Kernels/SwiGlu.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace mx = mlx::core;

namespace corvane {

namespace {

using kernels::quantGroup;
using kernels::ScaleType;

//! Tasks per pool thread in a large product: enough that a thread the machine runs late holds
//! up only a small share, few enough that taking them costs nothing.
constexpr int tasksPerThread = 4;
//! The weight bytes a product's task reads, where that leaves a task to every thread: each
//! task starts its reads cold, so a small model's products (SmolLM2-360M's are 0.4-1.2 MB)
//! went 10-15 % faster on 8 threads as 8-10 tasks than as 32.
constexpr std::int64_t taskBytes = 128 << 10;
//! Rows a product's runs are cut in; the gate and up runs in whole groups, so that each task
//! rounds its own part of the down projection's input.
constexpr int productUnit = 16;

bool isFloat(mx::Dtype t) { return t == mx::float32 || t == mx::bfloat16 || t == mx::float16; }

//! Whether a linear layer is packed as the dot kernel reads it.
bool packed(const Linear& l)
{
    if (!l.scales || !l.biases || l.bias || l.quantization.groupSize != quantGroup ||
        (l.quantization.bits != 4 && l.quantization.bits != 8)) {
        return false;
    }
    const auto& w = l.weight;
    const auto& s = *l.scales;
    // The scales have to match the packed words: a 4-bit row of 128 words holds 128 * 32 / 4 =
    // 1024 weights and so needs 1024 / 64 = 16 scales and as many biases.
    return w.dtype() == mx::uint32 && w.ndim() == 2 && w.flags().row_contiguous && isFloat(s.dtype()) &&
           l.biases->dtype() == s.dtype() && s.flags().row_contiguous && l.biases->flags().row_contiguous &&
           s.ndim() == 2 && s.shape(0) == w.shape(0) && s.shape(1) * quantGroup == w.shape(1) * 32 / l.quantization.bits &&
           l.biases->shape() == s.shape();
}

// Whatever is neither float32 nor bfloat16 counts as float16, so only types that isFloat accepts
// may come here.
ScaleType scaleType(mx::Dtype t)
{
    return t == mx::float32 ? ScaleType::f32 : t == mx::bfloat16 ? ScaleType::bf16 : ScaleType::f16;
}

float scaleValue(ScaleType type, const void* p, std::int64_t i)
{
    switch (type) {
    case ScaleType::f32:
        return kernels::scaleAt<ScaleType::f32>(p, i);
    case ScaleType::bf16:
        return kernels::scaleAt<ScaleType::bf16>(p, i);
    case ScaleType::f16:
        break;
    }
    return kernels::scaleAt<ScaleType::f16>(p, i);
}

//! x rounded to the nearest bfloat16 (ties to even), as a float.
float roundedToBfloat16(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Infinities and NaNs have all exponent bits set and skip the addition, whose carry could run
    // into the sign bit. A finite value near the top of the range may still round up to infinity.
    if ((bits & 0x7F800000u) != 0x7F800000u) {
        // The lowest kept bit breaks ties: 0x3F808000 gets 0x7FFF added and stays at 0x3F80, while
        // 0x3F818000 has an odd upper half, gets 0x8000 and becomes 0x3F82.
        bits += 0x7FFFu + ((bits >> 16) & 1u);
    }
    bits &= 0xFFFF0000u;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

std::vector<float> floats(const mx::array& a)
{
    std::vector<float> out(a.size());
    kernels::readFloats(a, 0, std::int64_t(a.size()), out.data());
    return out;
}

} // namespace

// Gives the first reason the model cannot run here, or null when it can. Code that reads the
// weights later relies on this result and does not check layouts again.
const char* Qwen3DecodeStep::uncovered(const Qwen3Weights& w, const Qwen3Config& c)
{
    // One scale covers 64 inputs, so every width that gets quantized must be whole groups, and
    // rotation pairs the two halves of a head, so its width must be even. Testing kvHeads for zero
    // first keeps the remainder after it from dividing by zero.
    if (c.hiddenSize % quantGroup != 0 || c.intermediateSize % quantGroup != 0 ||
        (c.heads * c.headDim) % quantGroup != 0 || c.headDim % 2 != 0 || c.kvHeads <= 0 || c.heads % c.kvHeads != 0) {
        return "widths that are not whole groups of 64";
    }
    if (c.attentionBias || c.mlpBias) {
        return "projections with a bias";
    }
    for (const auto& layer : w.layers) {
        for (const auto* l : { &layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down }) {
            if (!packed(*l)) {
                return "a projection not packed in 4 or 8 bits in groups of 64";
            }
        }
        // Query, key and value read one activation row quantized for a single bit width, and gate
        // and up share another, so each set must agree on its width.
        if (layer.q.quantization.bits != layer.k.quantization.bits ||
            layer.q.quantization.bits != layer.v.quantization.bits ||
            layer.gate.quantization.bits != layer.up.quantization.bits) {
            return "query, key and value (or gate and up) projections packed in different widths";
        }
    }
    const auto& e = w.embedding;
    if (e.scales ? !packed(e) : !(isFloat(e.weight.dtype()) && e.weight.flags().row_contiguous)) {
        return "an embedding in another layout";
    }
    // Without a separate output matrix the embedding serves as one, so an embedding in floats
    // passes only beside a packed lmHead.
    if (w.lmHead ? !packed(*w.lmHead) : !e.scales) {
        return "an output projection in floats";
    }
    return nullptr;
}

std::shared_ptr<Qwen3DecodeStep> Qwen3DecodeStep::make(const Qwen3Weights& weights, const Qwen3Config& config)
{
    // An uncovered model is no error here: the reason is noted and the caller gets null.
    if (const char* reason = uncovered(weights, config)) {
        kernels::noteFallback("token decoding", reason);
        return nullptr;
    }
    return std::make_shared<Qwen3DecodeStep>(weights, config);
}

// Copies no weights: the pointers lead into the arrays' own memory and hold only as long as those
// arrays do. `k` is the input width: 128 words at 4 bits give k = 1024 and rows of 512 bytes.
Qwen3DecodeStep::Matrix Qwen3DecodeStep::matrix(const Linear& l)
{
    const int bits = l.quantization.bits;
    const int k = l.weight.shape(1) * 32 / bits;
    return { { reinterpret_cast<const std::uint8_t*>(l.weight.data<std::uint32_t>()), k * bits / 8, l.weight.shape(0),
               l.scales->data<std::uint8_t>(), l.biases->data<std::uint8_t>(), scaleType(l.scales->dtype()), bits },
             k };
}

Qwen3DecodeStep::Qwen3DecodeStep(const Qwen3Weights& w, const Qwen3Config& c)
    : weights_(w),
      config_(c),
      head_(matrix(w.lmHead ? *w.lmHead : w.embedding)),
      finalNorm_(floats(w.norm)),
      frequencies_(kernels::ropeFrequencies(c.ropeTheta, c.headDim / 2)),
      quantizeHeads_(c.headDim % quantGroup == 0)
{
    if (const char* reason = uncovered(w, c)) {
        throw std::invalid_argument(std::string("The decode step does not cover this model: ") + reason);
    }
    for (const auto& l : w.layers) {
        Layer layer { matrix(l.q),        matrix(l.k),        matrix(l.v),    matrix(l.o),
                      matrix(l.gate),     matrix(l.up),       matrix(l.down), floats(l.inputNorm),
                      floats(l.postAttentionNorm), {}, {} };
        if (c.qkNorm) {
            layer.qNorm = floats(l.qNorm);
            layer.kNorm = floats(l.kNorm);
        }
        layers_.push_back(std::move(layer));
    }
    const auto width = std::size_t(c.heads) * std::size_t(c.headDim);
    const auto kvWidth = std::size_t(c.kvHeads) * std::size_t(c.headDim);
    // The two quantized inputs are reused for the residual stream, the joined heads and the MLP's
    // hidden row, so they get room for the widest.
    const auto widest = std::max({ std::size_t(c.hiddenSize), width, std::size_t(c.intermediateSize) });
    h_.resize(std::size_t(c.hiddenSize));
    x_.resize(std::size_t(c.hiddenSize));
    // Holds all queries, then the keys, then the values: 16 heads and 8 key and value heads of
    // width 128 take 2048 + 1024 + 1024 floats.
    qkv_.resize(width + 2 * kvWidth);
    attention_.resize(width);
    // One key per query head, not per key head, because each head normalises and rotates a copy of
    // its own.
    keys_.resize(width);
    gate_.resize(std::size_t(c.intermediateSize));
    up_.resize(gate_.size());
    mlp_.resize(gate_.size());
    sums_.resize(std::size_t(c.hiddenSize));
    logits_.resize(std::size_t(head_.rows.count));
    cosine_.resize(frequencies_.size());
    sine_.resize(frequencies_.size());
    for (auto* a : { &in_, &mlpIn_ }) {
        a->q.resize(widest);
        a->scale.resize(widest / quantGroup);
        a->sum.resize(widest / quantGroup);
    }
    // The jobs are built once and capture `this`, so they fit only this object, not a copy of it.
    // They read `layer_` when a task runs, which lets the same job serve every layer.
    queryKeyValueJob_ = [this](int task) { queryKeyValueTask(task); };
    attentionJob_ = [this](int head) { attentionTask(head); };
    groupJob_ = [this](int group) { groupTask(group); };
    outputJob_ = [this](int task) { addProduct(layer_->o, task); };
    gateUpJob_ = [this](int task) { gateUpTask(task); };
    downJob_ = [this](int task) { addProduct(layer_->down, task); };
    headJob_ = [this](int task) { headTask(task); };
}

void Qwen3DecodeStep::quantize(const float* x, int k, int bits, Activations& a)
{
    kernels::quantizeActivationRow(x, k, bits, a.q.data(), a.scale.data(), a.sum.data());
}

void Qwen3DecodeStep::run(int tasks, const std::function<void(int)>& job)
{
    // Tasks work out their share of the rows from this count, so it must be set before the pool
    // starts and equal the number of tasks run.
    tasks_ = tasks;
    kernels::KernelThreadPool::shared().run(tasks, job);
}

int Qwen3DecodeStep::taskCount(int rows, int unit, std::int64_t rowBytes) const
{
    const int units = (rows + unit - 1) / unit;
    const int threads = kernels::KernelThreadPool::shared().threads();
    const auto wanted = (rowBytes * rows + taskBytes - 1) / taskBytes;
    // With 8 threads, 1024 rows of 512 bytes want 4 tasks and get 8, one per thread; 4096 rows of
    // 2048 bytes want 64 and get 32. The count never exceeds the number of units, so no task is
    // left without rows.
    const int tasks = int(std::clamp<std::int64_t>(wanted, threads, std::int64_t(threads) * tasksPerThread));
    return std::max(1, std::min(units, tasks));
}

// Neighbouring tasks compute their common border the same way, so the runs leave no gap and never
// overlap. 100 rows in units of 16 make 7 units; 3 tasks get 0 to 32, 32 to 64 and 64 to 100, the
// last one clipped.
std::pair<int, int> Qwen3DecodeStep::runOf(int task, int tasks, int rows, int unit)
{
    const int units = (rows + unit - 1) / unit;
    const int begin = int(std::int64_t(units) * task / tasks) * unit;
    const int end = int(std::int64_t(units) * (task + 1) / tasks) * unit;
    return { std::min(begin, rows), std::min(end, rows) };
}

void Qwen3DecodeStep::multiplyRows(const kernels::QuantizedActivations& x, const Matrix& w, int begin, int end,
                                   float* out)
{
    // Empty runs do occur: a task over query, key and value rows asks for one from each matrix its
    // run misses.
    if (begin >= end) {
        return;
    }
    auto rows = kernels::afterRows(w.rows, begin, w.k / quantGroup);
    rows.count = end - begin;
    // Results land at the rows' own indices in `out`, so tasks with separate runs can fill one
    // buffer without a lock.
    kernels::activeQuantizedDot().kernel(x, 0, 1, rows, out + begin, rows.count);
}

void Qwen3DecodeStep::embed(int token)
{
    const auto& e = weights_.embedding;
    const int width = config_.hiddenSize;
    if (!e.scales) {
        kernels::readFloats(e.weight, std::int64_t(token) * width, width, h_.data());
        return;
    }
    const Matrix m = matrix(e);
    const int bits = m.rows.bits;
    const int groups = width / quantGroup;
    const std::uint8_t* row = m.rows.bytes + std::int64_t(token) * m.rows.rowBytes;
    for (int g = 0; g < groups; ++g) {
        const float scale = scaleValue(m.rows.type, m.rows.scales, std::int64_t(token) * groups + g);
        const float bias = scaleValue(m.rows.type, m.rows.biases, std::int64_t(token) * groups + g);
        for (int j = g * quantGroup; j < (g + 1) * quantGroup; ++j) {
            // Two 4-bit values share a byte, the even index in the low half: 0xA3 gives 3, then
            // 10.
            const int q = bits == 4 ? (row[j / 2] >> ((j & 1) * 4)) & 0xF : row[j];
            const float value = scale * float(q) + bias;
            // The graph path dequantizes into the scales' type.
            h_[std::size_t(j)] = m.rows.type == ScaleType::bf16 ? roundedToBfloat16(value) : value;
        }
    }
}

void Qwen3DecodeStep::queryKeyValueTask(int task)
{
    const auto& l = *layer_;
    const int nq = l.q.rows.count, nk = l.k.rows.count, nv = l.v.rows.count;
    // The three matrices are cut as one long list of rows, so a run may cross a border. With 2048,
    // 1024 and 1024 rows, a run from 2000 to 2160 takes query rows 2000 to 2048, key rows 0 to 112
    // and no value rows.
    const auto [begin, end] = runOf(task, tasks_, nq + nk + nv, productUnit);
    const auto x = in_.view(config_.hiddenSize);
    int offset = 0;
    for (const auto* m : { &l.q, &l.k, &l.v }) {
        const int n = m->rows.count;
        multiplyRows(x, *m, std::clamp(begin - offset, 0, n), std::clamp(end - offset, 0, n), qkv_.data() + offset);
        offset += n;
    }
}

void Qwen3DecodeStep::attentionTask(int head)
{
    const auto& c = config_;
    const auto& l = *layer_;
    // With 16 query heads over 8 key and value heads the group is 2, so heads 6 and 7 both use key
    // and value head 3.
    const int d = c.headDim, half = d / 2, group = c.heads / c.kvHeads, kv = head / group;
    const int p = position_, capacity = cacheLayer_.capacity;
    float* query = qkv_.data() + std::int64_t(head) * d;
    float* key = keys_.data() + std::int64_t(head) * d;
    const float* value = qkv_.data() + std::int64_t(c.heads + c.kvHeads + kv) * d;
    // The copy leaves the shared key row untouched, since the other heads of the group read it
    // too, possibly at the same moment.
    std::memcpy(key, qkv_.data() + std::int64_t(c.heads + kv) * d, std::size_t(d) * sizeof(float));
    if (c.qkNorm) {
        kernels::normaliseRow(query, l.qNorm.data(), d, c.rmsNormEps);
        kernels::normaliseRow(key, l.kNorm.data(), d, c.rmsNormEps);
    }
    kernels::rotateHalves(query, cosine_.data(), sine_.data(), half);
    kernels::rotateHalves(key, cosine_.data(), sine_.data(), half);
    // Every head of the group rotates the key itself; the first stores it with the value.
    const float* pastKeys = cacheLayer_.keys + std::int64_t(kv) * capacity * d;
    const float* pastValues = cacheLayer_.values + std::int64_t(kv) * capacity * d;
    // Heads of a group need no order among themselves: attention takes the `p` earlier positions
    // from the cache and this token's key and value from separate pointers, so no head depends on
    // the slot being written here.
    if (head % group == 0) {
        std::memcpy(cacheLayer_.keys + (std::int64_t(kv) * capacity + p) * d, key, std::size_t(d) * sizeof(float));
        std::memcpy(cacheLayer_.values + (std::int64_t(kv) * capacity + p) * d, value, std::size_t(d) * sizeof(float));
    }
    float* out = attention_.data() + std::int64_t(head) * d;
    kernels::cacheAttention(query, pastKeys, pastValues, p, key, value, d, 1.0f / std::sqrt(float(d)),
                            scores_.data() + std::int64_t(head) * capacity, out);
    // When a head is whole groups of 64, it quantizes its own part of the output projection's
    // input: at width 128, head 3 starts at value 384 and scale 6. Otherwise a group could span
    // two heads, and the row is quantized after all heads are done.
    if (quantizeHeads_) {
        const std::int64_t at = std::int64_t(head) * d;
        kernels::quantizeActivationRow(out, d, l.o.rows.bits, mlpIn_.q.data() + at,
                                       mlpIn_.scale.data() + at / quantGroup, mlpIn_.sum.data() + at / quantGroup);
    }
}

// Does the products of one key and value head together with its query heads. The rows belong to
// this group alone, so a single pool run covers all of attention up to the output projection, with
// no wait between products and heads.
void Qwen3DecodeStep::groupTask(int group)
{
    const auto& c = config_;
    const auto& l = *layer_;
    const int d = c.headDim, heads = c.heads / c.kvHeads;
    const auto x = in_.view(c.hiddenSize);
    const int width = c.heads * d, kvWidth = c.kvHeads * d;
    multiplyRows(x, l.q, group * heads * d, (group + 1) * heads * d, qkv_.data());
    multiplyRows(x, l.k, group * d, (group + 1) * d, qkv_.data() + width);
    multiplyRows(x, l.v, group * d, (group + 1) * d, qkv_.data() + width + kvWidth);
    for (int head = group * heads; head < (group + 1) * heads; ++head) {
        attentionTask(head);
    }
}

// Serves both the attention output and the down projection, which read `mlpIn_`, so that row must
// be complete before the run starts. Each task adds only its own rows to `h_`.
void Qwen3DecodeStep::addProduct(const Matrix& w, int task)
{
    const auto [begin, end] = runOf(task, tasks_, w.rows.count, productUnit);
    multiplyRows(mlpIn_.view(w.k), w, begin, end, sums_.data());
    for (int n = begin; n < end; ++n) {
        h_[std::size_t(n)] += sums_[std::size_t(n)];
    }
}

void Qwen3DecodeStep::gateUpTask(int task)
{
    const auto& l = *layer_;
    // Runs of whole groups keep two tasks from writing the same scale and sum: rows 128 to 192 own
    // entry 2.
    const auto [begin, end] = runOf(task, tasks_, l.gate.rows.count, quantGroup);
    if (begin >= end) {
        return;
    }
    const auto x = in_.view(config_.hiddenSize);
    multiplyRows(x, l.gate, begin, end, gate_.data());
    multiplyRows(x, l.up, begin, end, up_.data());
    kernels::siluProduct(gate_.data() + begin, up_.data() + begin, mlp_.data() + begin, end - begin);
    kernels::quantizeActivationRow(mlp_.data() + begin, end - begin, l.down.rows.bits, mlpIn_.q.data() + begin,
                                   mlpIn_.scale.data() + begin / quantGroup, mlpIn_.sum.data() + begin / quantGroup);
}

void Qwen3DecodeStep::headTask(int task)
{
    const auto [begin, end] = runOf(task, tasks_, head_.rows.count, productUnit);
    multiplyRows(in_.view(head_.k), head_, begin, end, logits_.data());
}

// The reference leads to a member that the next call overwrites, so its values must be used or
// copied before then.
const std::vector<float>& Qwen3DecodeStep::logits(int token, KVCache& cache)
{
    const auto& c = config_;
    // The embedding row is found by plain pointer arithmetic, so the range is checked first. A
    // refused token leaves the cache as it was.
    if (token < 0 || token >= weights_.embedding.weight.shape(0)) {
        throw std::out_of_range("The decoder was fed a token outside its vocabulary.");
    }
    std::lock_guard lock(mutex_);
    // The offset stays fixed until the end of the call, so every layer stores its key and value at
    // the same position.
    position_ = cache.offset();
    const int width = c.hiddenSize;
    // All layers and heads rotate by the same angles, so they are computed once per token.
    kernels::ropeAngles(frequencies_.data(), c.headDim / 2, position_, cosine_.data(), sine_.data());
    embed(token);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        const auto& l = layers_[i];
        layer_ = &l;
        // The buffers may be replaced when they are full or shared, so the pointers are fetched
        // anew for each layer and call. The extra position is the slot this token fills.
        cacheLayer_ = cache.hostLayer(int(i), position_ + 1, c.kvHeads, c.headDim);
        const auto scoreSize = std::size_t(c.heads) * std::size_t(cacheLayer_.capacity);
        if (scores_.size() < scoreSize) {
            scores_.resize(scoreSize); // only when the cache grows
        }

        // Normalising works in place, so it gets a copy; `h_` itself stays as the sum the layer's
        // results are added to.
        std::copy(h_.begin(), h_.end(), x_.begin());
        kernels::normaliseRow(x_.data(), l.inputNorm.data(), width, c.rmsNormEps);
        quantize(x_.data(), width, l.q.rows.bits, in_);
        const int threads = kernels::KernelThreadPool::shared().threads();
        // One task per key and value head pays only when the threads stay evenly loaded: 8 heads
        // on 8 threads do, and 32 on 6 have over four each. 8 heads on 6 threads would keep two
        // threads busy with a second head while four wait, so the work is cut finer.
        if (c.kvHeads % threads == 0 || c.kvHeads >= 4 * threads) {
            run(c.kvHeads, groupJob_);
        } else {
            // All products must be done before the first head starts, since the rows of one head
            // may come from several tasks.
            run(taskCount(l.q.rows.count + l.k.rows.count + l.v.rows.count, productUnit, l.q.rows.rowBytes),
                queryKeyValueJob_);
            run(c.heads, attentionJob_);
        }
        if (!quantizeHeads_) {
            quantize(attention_.data(), l.o.k, l.o.rows.bits, mlpIn_);
        }
        run(taskCount(l.o.rows.count, productUnit, l.o.rows.rowBytes), outputJob_);

        // Taken only after the output projection has been added, so the MLP sees the attention
        // result.
        std::copy(h_.begin(), h_.end(), x_.begin());
        kernels::normaliseRow(x_.data(), l.postAttentionNorm.data(), width, c.rmsNormEps);
        quantize(x_.data(), width, l.gate.rows.bits, in_);
        // Each row is read from both gate and up, so it counts twice in bytes.
        run(taskCount(l.gate.rows.count, quantGroup, 2 * std::int64_t(l.gate.rows.rowBytes)), gateUpJob_);
        run(taskCount(l.down.rows.count, productUnit, l.down.rows.rowBytes), downJob_);
    }
    std::copy(h_.begin(), h_.end(), x_.begin());
    kernels::normaliseRow(x_.data(), finalNorm_.data(), width, c.rmsNormEps);
    quantize(x_.data(), width, head_.rows.bits, in_);
    run(taskCount(head_.rows.count, productUnit, head_.rows.rowBytes), headJob_);
    // Moves on once, after every layer has stored its row. An exception before this point leaves
    // the offset unchanged, and the next call writes the same slots again.
    cache.advance(1);
    return logits_;
}

} // namespace corvane
