#include "Engine/Kernels/KernelPath.h"
#include "Engine/Kernels/KernelThreadPool.h"
#include "Engine/LLM/ModelContainer.h"
#include "Engine/LLM/Qwen3DecodeStep.h"
#include "Engine/LLM/Qwen3Forward.h"
#include "tests/Engine/Kernels/KernelTestSupport.h"
#include "tests/Engine/LLM/ReferenceModels.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <cmath>

namespace mx = mlx::core;
using namespace corvane;

namespace {

std::shared_ptr<const ModelContainer> loadReference(const char* kind)
{
    const auto folder = test::referenceModel(kind);
    return ModelContainer::load(folder, QwenTokenizerLoader { HubClient(folder) });
}

//! The graph path's logits [length, vocab] in float32 for `ids` read in one pass.
std::vector<float> graphLogits(const Qwen3Model& model, const std::vector<int>& ids)
{
    KVCache cache(model.config.layers);
    auto logits = mx::astype(
        forward(model.weights, model.config, mx::array(ids.data(), { 1, int(ids.size()) }, mx::int32), cache),
        mx::float32);
    mx::eval(logits);
    return { logits.data<float>(), logits.data<float>() + logits.size() };
}

//! The logits of ids[prefilled] … ids.back() from the decode step, one token at a time, after
//! the graph path read the first `prefilled` ids into the same cache (as a generation does).
std::vector<float> stepLogits(const Qwen3Model& model, const std::vector<int>& ids, int prefilled)
{
    KVCache cache(model.config.layers);
    if (prefilled > 0) {
        forward(model.weights, model.config, mx::array(ids.data(), { 1, prefilled }, mx::int32), cache);
        mx::eval(cache.state());
    }
    std::vector<float> out;
    for (std::size_t i = std::size_t(prefilled); i < ids.size(); ++i) {
        const auto& logits = model.decodeStep->logits(ids[i], cache);
        out.insert(out.end(), logits.begin(), logits.end());
    }
    EXPECT_EQ(cache.offset(), int(ids.size()));
    return out;
}

//! A prompt of `length` ids: the reference chat's, then the reference's tokens, then a fixed
//! walk through the vocabulary.
std::vector<int> promptOf(const std::filesystem::path& folder, std::size_t length, int vocab)
{
    const auto reference = test::referenceOutput(folder);
    auto ids = reference["prompt"].get<std::vector<int>>();
    const auto tokens = reference["tokens"].get<std::vector<int>>();
    ids.insert(ids.end(), tokens.begin(), tokens.end());
    for (int i = 0; ids.size() < length; ++i) { // (length 0: none)
        ids.push_back(1000 + (i * 7919) % (vocab - 1000));
    }
    if (length > 0) {
        ids.resize(length);
    }
    return ids;
}

//! Both sides round (int8 activations per group of 64 here, bfloat16 activations in MLX's
//! operations), so the tolerances are those of the whole-model tests of our kernels.
struct Case {
    const char* kind;
    int length;        //!< ids in all; 0: the reference's prompt and tokens alone
    int prefilled;     //!< of which the graph path reads first; negative: all but that many
    float tolerance;   //!< from the logits of MLX's operations
    float clearMargin; //!< a choice of theirs this far ahead of the runner-up must be ours too
    int bits = 0;      //!< repacked from the checkpoint's 4 bits into this many, float32 scales; 0: as stored
};

//! `model` with every packed layer dequantized and packed again in `bits` bits, its scales and
//! biases in float32.
Qwen3Model repacked(const Qwen3Model& model, int bits)
{
    Qwen3Model out { model.config, model.weights, nullptr };
    std::vector<mx::array> arrays;
    const auto repack = [&](Linear& l) {
        const auto& q = l.quantization;
        const auto w = mx::astype(mx::dequantize(l.weight, *l.scales, *l.biases, q.groupSize, q.bits), mx::float32);
        auto parts = mx::quantize(w, 64, bits);
        l.weight = parts[0];
        l.scales = parts[1];
        l.biases = parts[2];
        l.quantization = { 64, bits };
        arrays.insert(arrays.end(), parts.begin(), parts.end());
    };
    repack(out.weights.embedding);
    if (out.weights.lmHead) {
        repack(*out.weights.lmHead);
    }
    for (auto& layer : out.weights.layers) {
        for (auto* l : { &layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down }) {
            repack(*l);
        }
    }
    mx::eval(arrays);
    out.decodeStep = Qwen3DecodeStep::make(out.weights, out.config);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.kind; }

class DecodeStepAgainstGraph : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { test::restoreKernelDefaults(); }
};

} // namespace

TEST_P(DecodeStepAgainstGraph, LogitsAndGreedyChoicesMatchTheGraphPathAcrossACacheThatGrows)
{
    // GIVEN a covered model (the tiny Qwen3: query and key norms, grouped heads, an untied head,
    // 4 bits with bfloat16 scales or 8 bits with float32 ones; SmolLM2: Llama, grouped heads, the
    // embedding as its head) and ids that run the cache past its first block of 256 positions
    // while the decode step writes it
    const auto& c = GetParam();
    const auto container = loadReference(c.kind);
    const auto model = c.bits ? repacked(container->model, c.bits) : container->model;
    ASSERT_NE(model.decodeStep, nullptr);
    const int vocab = model.config.vocabSize;
    const auto ids = promptOf(test::referenceModel(c.kind), std::size_t(c.length), vocab);
    const int prefilled = c.prefilled >= 0 ? c.prefilled : int(ids.size()) + c.prefilled;
    const int decoded = int(ids.size()) - prefilled;
    kernels::useMlxOperations(true);
    const auto graph = graphLogits(model, ids);
    kernels::useMlxOperations(false);

    for (int threads : { 1, 2, 3 }) { // (the products and the attention in one job or two)
        kernels::setKernelThreads(threads);
        // WHEN the decode step reads every id after the prefilled ones, twice
        const auto ours = stepLogits(model, ids, prefilled);
        const auto again = stepLogits(model, ids, prefilled);

        // THEN its logits are the same bits each time
        EXPECT_TRUE(ours == again) << threads << " threads";
        // AND they follow the graph path's closely, choosing its token wherever that is clear
        float worst = 0;
        int unclear = 0;
        for (int i = 0; i < decoded; ++i) {
            const float* theirs = graph.data() + std::size_t(prefilled + i) * std::size_t(vocab);
            const float* mine = ours.data() + std::size_t(i) * std::size_t(vocab);
            for (int v = 0; v < vocab; ++v) {
                worst = std::max(worst, std::fabs(theirs[v] - mine[v]));
            }
            std::vector<float> sorted(theirs, theirs + vocab);
            std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<> {});
            const auto best = [&](const float* row) { return int(std::max_element(row, row + vocab) - row); };
            if (sorted[0] - sorted[1] > c.clearMargin) {
                EXPECT_EQ(best(mine), best(theirs)) << threads << " threads, position " << prefilled + i;
            } else {
                ++unclear;
            }
        }
        EXPECT_LT(worst, c.tolerance) << threads << " threads";
        EXPECT_LT(unclear, decoded) << "no clear choice to compare";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DecodeStepAgainstGraph,
                         ::testing::Values(Case { "tiny-qwen3", 300, 200, 0.6f, 0.6f },
                                           Case { "tiny-qwen3", 40, 20, 0.6f, 0.6f, 8 },
                                           Case { "smollm2", 0, -24, 6.0f, 2.0f },
                                           // from an empty cache: the step makes the buffers
                                           Case { "tiny-qwen3", 20, 0, 0.6f, 0.6f }),
                         [](const auto& info) {
                             std::string name = info.param.kind + std::string("_") +
                                                std::to_string(info.param.length) + "_ids_" +
                                                std::to_string(std::abs(info.param.prefilled)) +
                                                (info.param.bits ? "_at_" + std::to_string(info.param.bits) + "_bits" : "");
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(DecodeStep, ModelsItDoesNotCoverKeepTheGraphPath)
{
    // GIVEN a checkpoint with layers packed in groups of 32 (the kernels read groups of 64)
    const auto container = loadReference("tiny-qwen3-shapes");
    // THEN it gets no decode step, and says why
    EXPECT_EQ(container->model.decodeStep, nullptr);
    EXPECT_NE(Qwen3DecodeStep::uncovered(container->model.weights, container->model.config), nullptr);
}

