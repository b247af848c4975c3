#include "Engine/LLM/KVCache.h"

#include <mlx/mlx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace mx = mlx::core;

namespace corvane {

namespace {

constexpr int step = 256;

//! `buffer` with room for at least `needed` positions; the first `used` are kept.
mx::array grown(const std::optional<mx::array>& buffer, const mx::array& like, int used, int needed)
{
    const auto shape = like.shape();
    const int capacity = ((needed + step - 1) / step) * step;
    auto fresh = mx::zeros({ shape[0], shape[1], capacity, shape[3] }, like.dtype());
    if (!buffer || used == 0) {
        return fresh;
    }
    auto kept = mx::slice(*buffer, { 0, 0, 0, 0 }, { shape[0], shape[1], used, shape[3] });
    return mx::slice_update(fresh, kept, mx::Shape { 0, 0, 0, 0 }, mx::Shape { shape[0], shape[1], used, shape[3] });
}

//! Whether the step may write into `buffer` itself: evaluated float32 rows, room for `needed`
//! positions, and no other array sharing its memory.
bool writable(const std::optional<mx::array>& buffer, int needed)
{
    return buffer && buffer->status() == mx::array::Status::available && buffer->dtype() == mx::float32 &&
           buffer->flags().row_contiguous && buffer->ndim() == 4 && buffer->shape(2) >= needed &&
           buffer->data_shared_ptr().use_count() == 1;
}

//! A new host buffer of [1, kvHeads, capacity, headDim] floats with the first `used` positions
//! of `old` (any layout and float type) in it.
mx::array hostCopy(const std::optional<mx::array>& old, int used, int kvHeads, int capacity, int headDim)
{
    const std::size_t size = std::size_t(kvHeads) * std::size_t(capacity) * std::size_t(headDim);
    auto* memory = static_cast<float*>(std::calloc(size, sizeof(float)));
    if (!memory) {
        throw std::bad_alloc();
    }
    mx::array fresh(memory, { 1, kvHeads, capacity, headDim }, mx::float32, [](void* p) { std::free(p); });
    memory = fresh.data<float>(); // (MLX may have taken a copy)
    if (old && used > 0) {
        auto kept = mx::contiguous(
            mx::astype(mx::slice(*old, { 0, 0, 0, 0 }, { 1, kvHeads, used, headDim }), mx::float32));
        mx::eval(kept);
        const float* from = kept.data<float>();
        const std::size_t run = std::size_t(used) * std::size_t(headDim);
        for (int h = 0; h < kvHeads; ++h) {
            std::memcpy(memory + std::size_t(h) * std::size_t(capacity) * std::size_t(headDim),
                        from + std::size_t(h) * run, run * sizeof(float));
        }
    }
    return fresh;
}

} // namespace

KVCache::HostLayer KVCache::hostLayer(int layer, int needed, int kvHeads, int headDim)
{
    auto& l = layers_[std::size_t(layer)];
    if (!writable(l.keys, needed) || !writable(l.values, needed)) {
        // Shared or not float32 rows: the same room; full: the next multiple of 256.
        const int capacity =
            l.keys && l.keys->shape(2) >= needed ? int(l.keys->shape(2)) : ((needed + step - 1) / step) * step;
        l.keys = hostCopy(l.keys, offset_, kvHeads, capacity, headDim);
        l.values = hostCopy(l.values, offset_, kvHeads, capacity, headDim);
    }
    return { l.keys->data<float>(), l.values->data<float>(), int(l.keys->shape(2)) };
}

KVCache::Stored KVCache::store(int layer, const mx::array& keys, const mx::array& values)
{
    auto& l = layers_[std::size_t(layer)];
    const int length = keys.shape(2);
    const int end = offset_ + length;
    if (!l.keys || l.keys->shape(2) < end) {
        l.keys = grown(l.keys, keys, offset_, end);
        l.values = grown(l.values, values, offset_, end);
    }
    const auto& ks = keys.shape();
    const auto& vs = values.shape();
    l.keys = mx::slice_update(*l.keys, keys, mx::Shape { 0, 0, offset_, 0 }, mx::Shape { ks[0], ks[1], end, ks[3] });
    l.values = mx::slice_update(*l.values, values, mx::Shape { 0, 0, offset_, 0 }, mx::Shape { vs[0], vs[1], end, vs[3] });
    return { *l.keys, *l.values, end };
}

std::vector<mx::array> KVCache::state() const
{
    std::vector<mx::array> out;
    for (const auto& l : layers_) {
        if (l.keys) {
            out.push_back(*l.keys);
            out.push_back(*l.values);
        }
    }
    return out;
}

} // namespace corvane
