#include "Engine/Speech/Parakeet/ParakeetDecoder.h"

#include "Base/Error.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

//! Joint rows computed at once while the prediction output holds.
constexpr int jointBatch = 8;

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

const float* hostData(const mx::array& a)
{
    return a.data<float>();
}

int argmax(const float* values, int count)
{
    return int(std::max_element(values, values + count) - values);
}

} // namespace

struct ParakeetDecoder::State {
    std::vector<std::vector<float>> hidden, cell;
    std::vector<float> output; //!< the projected prediction, decoderWidth
    std::vector<float> gates, input;
};

ParakeetDecoder::ParakeetDecoder(const ParakeetWeights& w, const ParakeetConfig& config)
    : config_(config)
    , embedding_(hostData(w.embedding))
    , projection_(hostData(w.decoderProjection))
    , projectionBias_(hostData(w.decoderProjectionBias))
    , head_(hostData(w.jointHead))
    , headBias_(hostData(w.jointHeadBias))
{
    for (const auto& layer : w.lstm) {
        inputWeights_.push_back(hostData(layer.inputWeights));
        hiddenWeights_.push_back(hostData(layer.hiddenWeights));
        biases_.push_back(hostData(layer.bias));
    }
}

void ParakeetDecoder::predict(int token, State& s) const
{
    const int e = config_.decoderWidth;
    s.input.assign(embedding_ + std::size_t(token) * std::size_t(e), embedding_ + std::size_t(token + 1) * std::size_t(e));
    for (std::size_t l = 0; l < inputWeights_.size(); ++l) {
        s.gates.assign(biases_[l], biases_[l] + 4 * e);
        cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * e, e, 1.0f, inputWeights_[l], e, s.input.data(), 1, 1.0f,
                    s.gates.data(), 1);
        cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * e, e, 1.0f, hiddenWeights_[l], e, s.hidden[l].data(), 1, 1.0f,
                    s.gates.data(), 1);
        auto& h = s.hidden[l];
        auto& c = s.cell[l];
        for (int j = 0; j < e; ++j) {
            const float i = sigmoid(s.gates[std::size_t(j)]);
            const float f = sigmoid(s.gates[std::size_t(e + j)]);
            const float g = std::tanh(s.gates[std::size_t(2 * e + j)]);
            const float o = sigmoid(s.gates[std::size_t(3 * e + j)]);
            c[std::size_t(j)] = f * c[std::size_t(j)] + i * g;
            h[std::size_t(j)] = o * std::tanh(c[std::size_t(j)]);
        }
        s.input = h;
    }
    s.output.assign(projectionBias_, projectionBias_ + e);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, e, e, 1.0f, projection_, e, s.input.data(), 1, 1.0f, s.output.data(), 1);
}

std::vector<ParakeetEmission> ParakeetDecoder::decode(const float* encoded, int frames,
                                                      const std::function<bool()>& shouldStop) const
{
    const int e = config_.decoderWidth;
    const int tokens = config_.vocabSize;
    const int outputs = tokens + int(config_.durations.size());
    State state;
    state.hidden.assign(inputWeights_.size(), std::vector<float>(std::size_t(e), 0.0f));
    state.cell = state.hidden;
    predict(config_.blankID, state);

    std::vector<float> joined(std::size_t(jointBatch) * std::size_t(e));
    std::vector<float> logits(std::size_t(jointBatch) * std::size_t(outputs));
    int batchStart = 0, batchRows = 0; // the frames `logits` holds, for the current prediction
    std::vector<ParakeetEmission> emitted;
    const long long maxSteps = (long long)config_.maxSymbolsPerStep * frames;
    int frame = 0, symbolsHere = 0;
    for (long long step = 0; frame < frames && step < maxSteps; ++step) {
        if (shouldStop && shouldStop()) {
            throw Cancelled();
        }
        if (frame < batchStart || frame >= batchStart + batchRows) {
            batchStart = frame;
            batchRows = std::min(jointBatch, frames - frame);
            for (int r = 0; r < batchRows; ++r) {
                const float* row = encoded + std::size_t(frame + r) * std::size_t(e);
                float* out = joined.data() + std::size_t(r) * std::size_t(e);
                for (int j = 0; j < e; ++j) {
                    out[j] = std::max(0.0f, row[j] + state.output[std::size_t(j)]);
                }
                std::copy(headBias_, headBias_ + outputs, logits.data() + std::size_t(r) * std::size_t(outputs));
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, batchRows, outputs, e, 1.0f, joined.data(), e, head_,
                        e, 1.0f, logits.data(), outputs);
        }
        const float* row = logits.data() + std::size_t(frame - batchStart) * std::size_t(outputs);
        const int token = argmax(row, tokens);
        int duration = config_.durations[std::size_t(argmax(row + tokens, outputs - tokens))];
        if (token == config_.blankID) {
            duration = std::max(duration, 1);
        } else {
            emitted.push_back({ token, frame, duration });
            predict(token, state);
            batchRows = 0; // the prediction changed: every cached row is stale
        }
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
