/*
 * Turns projected encoder frames into tokens by greedy search. decode() drives the run: it seeds
 * the prediction network with the blank, then alternates between scoring frames in small batches
 * and feeding emitted tokens to predict(). The network's memory lives in a State local to the
 * call, while the object holds only weights and the config. Cached scores depend on the current
 * prediction, so they are dropped whenever a token is emitted.
 */
#include "Engine/Speech/Parakeet/ParakeetDecoder.h"

#include "Base/Error.h"
#include "Engine/Kernels/PackedLinear.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

//! Joint rows computed at once while the prediction output holds: one pass over the head
//! serves them all (the head's reading, not its arithmetic, is the cost of a row), and a
//! token, which makes them stale, comes every few frames.
constexpr int jointBatch = 4;

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

int argmax(const float* values, int count)
{
    // max_element returns the first of equal values, so a tie goes to the lower index.
    return int(std::max_element(values, values + count) - values);
}

} // namespace

// Working memory of one decode() call. The hidden and cell vectors, one per layer, carry over from
// token to token; gates and stacked are scratch that predict() overwrites for each layer.
struct ParakeetDecoder::State {
    std::vector<std::vector<float>> hidden, cell;
    std::vector<float> output; //!< the projected prediction, decoderWidth
    std::vector<float> gates;
    std::vector<float> stacked; //!< a layer's input and its hidden state, 2·decoderWidth
};

// Keeps raw pointers into the weights' buffers and a reference to the config, so both must outlive
// the decoder. The arrays must already be evaluated, because data() reads their memory directly.
ParakeetDecoder::ParakeetDecoder(const ParakeetWeights& w, const ParakeetConfig& config)
    : config_(config)
    , embedding_(w.embedding.data<float>())
    , projection_(w.decoderProjection)
    , projectionBias_(w.decoderProjectionBias.data<float>())
    , head_(w.jointHead)
    , headBias_(w.jointHeadBias.data<float>())
{
    for (const auto& layer : w.lstm) {
        gates_.push_back(layer.gates);
        biases_.push_back(layer.bias.data<float>());
    }
}

int ParakeetDecoder::rows(const mx::array& weight)
{
    return kernels::isPackedLinearWeight(weight) ? weight.shape(0) * 32 : weight.shape(0);
}

void ParakeetDecoder::product(const mx::array& weight, const float* x, int count, float* y)
{
    if (kernels::isPackedLinearWeight(weight)) {
        kernels::packedProduct(x, count, weight, y);
        return;
    }
    const int n = weight.shape(0), k = weight.shape(1);
    // Weights are stored (outputs, inputs), hence the transpose. A beta of 0 overwrites y, so old
    // scratch contents do not leak into the result.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, count, n, k, 1.0f, x, k, weight.data<float>(), k, 0.0f, y,
                n);
}

void ParakeetDecoder::predict(int token, State& s) const
{
    const int e = config_.decoderWidth;
    const float* input = embedding_ + std::size_t(token) * std::size_t(e);
    for (std::size_t l = 0; l < gates_.size(); ++l) {
        auto& h = s.hidden[l];
        auto& c = s.cell[l];
        std::copy(input, input + e, s.stacked.begin());
        // Copied before the loop below overwrites h, so the gates see the hidden state left by the
        // previous token.
        std::copy(h.begin(), h.end(), s.stacked.begin() + e);
        product(gates_[l], s.stacked.data(), 1, s.gates.data());
        const float* bias = biases_[l];
        // The gate outputs lie in four blocks of e values: input, forget, candidate, output. The
        // cell is updated before the hidden state, which is computed from the new cell.
        for (int j = 0; j < e; ++j) {
            const float i = sigmoid(s.gates[std::size_t(j)] + bias[j]);
            const float f = sigmoid(s.gates[std::size_t(e + j)] + bias[e + j]);
            const float g = std::tanh(s.gates[std::size_t(2 * e + j)] + bias[2 * e + j]);
            const float o = sigmoid(s.gates[std::size_t(3 * e + j)] + bias[3 * e + j]);
            c[std::size_t(j)] = f * c[std::size_t(j)] + i * g;
            h[std::size_t(j)] = o * std::tanh(c[std::size_t(j)]);
        }
        input = h.data();
    }
    product(projection_, input, 1, s.output.data());
    for (int j = 0; j < e; ++j) {
        s.output[std::size_t(j)] += projectionBias_[j];
    }
}

std::vector<ParakeetEmission> ParakeetDecoder::decode(const float* encoded, int frames,
                                                      const std::function<bool()>& shouldStop) const
{
    const int e = config_.decoderWidth;
    const int tokens = config_.vocabSize;
    const int outputs = tokens + int(config_.durations.size());
    // Row stride of the logits. A packed head is rounded up to panels of 32, so 8,193 tokens and 5
    // durations make 8,198 scores in rows of 8,224; stepping by the score count would misalign the
    // second row.
    const int headRows = rows(head_);
    State state;
    state.hidden.assign(gates_.size(), std::vector<float>(std::size_t(e), 0.0f));
    state.cell = state.hidden;
    state.output.assign(std::size_t(rows(projection_)), 0.0f);
    state.gates.assign(std::size_t(gates_.empty() ? 0 : rows(gates_[0])), 0.0f);
    state.stacked.assign(std::size_t(2 * e), 0.0f);
    predict(config_.blankID, state);

    std::vector<float> joined(std::size_t(jointBatch) * std::size_t(e));
    std::vector<float> logits(std::size_t(jointBatch) * std::size_t(headRows));
    int batchStart = 0, batchRows = 0; // the frames `logits` holds, for the current prediction
    std::vector<ParakeetEmission> emitted;
    // A frame takes at most maxSymbolsPerStep steps, because the last of them is made to advance,
    // so this bound does not cut a decode short.
    const long long maxSteps = (long long)config_.maxSymbolsPerStep * frames;
    int frame = 0, symbolsHere = 0;
    for (long long step = 0; frame < frames && step < maxSteps; ++step) {
        if (shouldStop && shouldStop()) {
            throw Cancelled();
        }
        // With frames 10 to 13 cached, a blank leading to frame 12 reuses its row, while a jump to
        // 15 computes a new batch. Setting batchRows to 0 makes this test succeed at the next
        // step.
        if (frame < batchStart || frame >= batchStart + batchRows) {
            batchStart = frame;
            batchRows = std::min(jointBatch, frames - frame);
            for (int r = 0; r < batchRows; ++r) {
                const float* row = encoded + std::size_t(frame + r) * std::size_t(e);
                float* out = joined.data() + std::size_t(r) * std::size_t(e);
                for (int j = 0; j < e; ++j) {
                    out[j] = std::max(0.0f, row[j] + state.output[std::size_t(j)]);
                }
            }
            product(head_, joined.data(), batchRows, logits.data());
        }
        float* row = logits.data() + std::size_t(frame - batchStart) * std::size_t(headRows);
        for (int j = 0; j < outputs; ++j) {
            // Adding the bias in place is correct only because a cached row is visited once: a
            // blank moves past it and a token discards the batch.
            row[j] += headBias_[j];
        }
        const int token = argmax(row, tokens);
        int duration = config_.durations[std::size_t(argmax(row + tokens, outputs - tokens))];
        if (token == config_.blankID) {
            // A blank leaves the prediction unchanged, so staying here would give the same scores
            // again.
            duration = std::max(duration, 1);
        } else {
            emitted.push_back({ token, frame, duration });
            predict(token, state);
            batchRows = 0; // the prediction changed: every cached row is stale
        }
        // Only tokens of zero duration count here. The forced move is not written back: the
        // emission keeps the duration 0 the head chose.
        if (duration == 0 && ++symbolsHere >= config_.maxSymbolsPerStep) {
            duration = 1;
        }
        if (duration > 0) {
            symbolsHere = 0;
        }
        frame += duration;
    }
    return emitted;
}

} // namespace corvane
