#include "Engine/LLM/KVCache.h"

#include <mlx/mlx.h>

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

} // namespace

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
