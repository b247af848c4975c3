#pragma once

#include <mlx/array.h>

#include <optional>
#include <vector>

namespace corvane {

//! The keys and values of the positions seen so far, one pair per layer, in buffers that
//! grow 256 positions at a time so that a decode step writes in place instead of copying.
class KVCache {
public:
    explicit KVCache(int layers) : layers_(std::size_t(layers)) {}

    //! Positions stored so far; the next token's position.
    int offset() const { return offset_; }
    //! Stores `keys` and `values` ([1, kvHeads, L, headDim]) for `layer` at the current offset
    //! and returns the layer's whole buffers ([1, kvHeads, capacity, headDim]) with the count
    //! of positions in them that hold keys and values (offset + L): readers take the count
    //! themselves, so no slice of the buffers enters the graph.
    struct Stored {
        mlx::core::array keys, values;
        int positions;
    };
    Stored store(int layer, const mlx::core::array& keys, const mlx::core::array& values);
    //! Moves the offset past the `count` positions every layer has just appended.
    void advance(int count) { offset_ += count; }
    //! Layer `layer`'s buffers as float32 host memory, [kvHeads, capacity, headDim] each, with
    //! room for at least `needed` positions, for a step that writes its keys and values itself.
    //! The buffers the graph filled are written in place when they are evaluated float32 rows
    //! that nothing else shares; else (and when they are full) the kept positions move into new
    //! buffers, capacity again a multiple of 256. Call it with no graph on the buffers pending.
    struct HostLayer {
        float* keys;
        float* values;
        int capacity;
    };
    HostLayer hostLayer(int layer, int needed, int kvHeads, int headDim);
    //! Every buffer, for evaluation after a prefill chunk.
    std::vector<mlx::core::array> state() const;

private:
    struct Layer {
        std::optional<mlx::core::array> keys;
        std::optional<mlx::core::array> values;
    };
    std::vector<Layer> layers_;
    int offset_ = 0;
};

} // namespace corvane
