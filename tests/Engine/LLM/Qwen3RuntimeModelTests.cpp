#include "Base/Error.h"
#include "Engine/LLM/ModelContainer.h"
#include "Engine/Kernels/KernelPath.h"
#include "Engine/LLM/ModelLoadError.h"
#include "Engine/LLM/Qwen3Forward.h"
#include "tests/Engine/LLM/ReferenceModels.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

namespace mx = mlx::core;
using namespace corvane;

namespace {

std::shared_ptr<const ModelContainer> loadFolder(const std::filesystem::path& folder)
{
    return ModelContainer::load(folder, QwenTokenizerLoader { HubClient(folder) });
}

//! A reference model and how closely we follow it. Both sides round (int8 activations per
//! group of 64 in our kernels, bfloat16 activations in the reference), and the error grows with
//! the depth of the model: the tolerances sit above what was measured (tiny-qwen3: 0.23 from
//! the reference, 0.33 from MLX's operations; smollm2: 1.75 and 4.0).
struct Reference {
    const char* kind;
    float logitTolerance;  //!< from the reference's top logits
    float kernelTolerance; //!< from the logits of the MLX operations our kernels replace
    float clearMargin;     //!< a reference choice this far ahead of the runner-up must be ours too
};

std::ostream& operator<<(std::ostream& out, const Reference& r) { return out << r.kind; }

class GreedyAgainstReference : public ::testing::TestWithParam<Reference> {};

//! The logits [1, L, vocab] in float32 for `ids` read in one pass from an empty cache.
mx::array teacherForced(const Qwen3Model& model, const std::vector<int>& ids)
{
    KVCache cache(model.config.layers);
    auto logits = mx::astype(
        forward(model.weights, model.config, mx::array(ids.data(), { 1, int(ids.size()) }, mx::int32), cache),
        mx::float32);
    mx::eval(logits);
    return logits;
}

} // namespace

TEST_P(GreedyAgainstReference, LogitsAndClearGreedyChoicesMatchTheReferenceImplementation)
{
    // GIVEN a 4-bit model and the reference implementation's greedy tokens for a fixed chat,
    // with the top logits of each step
    const auto folder = test::referenceModel(GetParam().kind);
    const auto reference = test::referenceOutput(folder);
    const auto container = loadFolder(folder);
    const std::vector<QwenTokenizer::Message> chat(reference["messages"].begin(), reference["messages"].end());
    const auto prompt = reference["prompt"].get<std::vector<int>>();
    const auto expected = reference["tokens"].get<std::vector<int>>();
    const auto& steps = reference["steps"];
    ASSERT_EQ(steps.size(), expected.size());

    // THEN our ChatML rendering gives the same prompt ids
    EXPECT_EQ(container->tokenizer.applyChatTemplate(chat), prompt);

    // WHEN reading the prompt and the reference's tokens in one pass, with our kernels and
    // with the MLX operations they replace
    auto ids = prompt;
    ids.insert(ids.end(), expected.begin(), expected.end());
    const auto logits = teacherForced(container->model, ids);
    kernels::useMlxOperations(true);
    const auto theirs = teacherForced(container->model, ids);
    kernels::useMlxOperations(false);

    // THEN the two agree closely at every step
    const auto steps0 = int(prompt.size()) - 1;
    const auto stepLogits = [&](const mx::array& a) {
        return mx::slice(a, { 0, steps0, 0 }, { 1, steps0 + int(expected.size()), a.shape(2) });
    };
    EXPECT_LT(mx::max(mx::abs(stepLogits(logits) - stepLogits(theirs))).item<float>(), GetParam().kernelTolerance);

    // THEN each step's top logits are the reference's to within the precision both compute in
    // (activations rounded to int8 here, bfloat16 there), and its choice is the same wherever
    // the reference's top two are clearly apart
    const float tolerance = GetParam().logitTolerance;
    const float clearMargin = GetParam().clearMargin;
    std::size_t firstUnclear = expected.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto row = mx::slice(logits, { 0, int(prompt.size() - 1 + i), 0 },
                             { 1, int(prompt.size() + i), logits.shape(2) });
        const auto top = steps[i]["ids"].get<std::vector<int>>();
        const auto values = steps[i]["logits"].get<std::vector<float>>();
        for (std::size_t j = 0; j < top.size(); ++j) {
            EXPECT_NEAR(mx::take(mx::reshape(row, { -1 }), top[j]).item<float>(), values[j], tolerance)
                << "step " << i << ", token " << top[j];
        }
        if (values[0] - values[1] > clearMargin) {
            EXPECT_EQ(mx::argmax(mx::reshape(row, { -1 })).item<int>(), expected[i]) << "step " << i;
        } else {
            firstUnclear = std::min(firstUnclear, i);
        }
    }

    // WHEN generating greedily
    std::vector<int> tokens;
    GenerationParameters parameters;
    parameters.maxTokens = reference["max_tokens"].get<int>();
    const auto info = generateTokens(container->model, prompt, parameters, container->stopTokens,
                                     [&](int t) { tokens.push_back(t); }, {});

    // THEN the tokens are the reference's up to its first unclear choice
    ASSERT_GE(tokens.size(), firstUnclear);
    EXPECT_EQ(std::vector<int>(tokens.begin(), tokens.begin() + long(firstUnclear)),
              std::vector<int>(expected.begin(), expected.begin() + long(firstUnclear)));
    if (firstUnclear == expected.size()) {
        EXPECT_EQ(info.reason, int(expected.size()) == parameters.maxTokens ? StopReason::length : StopReason::stop);
        EXPECT_EQ(container->tokenizer.decode(tokens), reference["text"].get<std::string>());
    }
    EXPECT_EQ(info.promptTokens, int(prompt.size()));
}

INSTANTIATE_TEST_SUITE_P(Models, GreedyAgainstReference,
                         ::testing::Values(Reference { "tiny-qwen3", 0.5f, 0.6f, 0.6f },
                                           Reference { "tiny-qwen3-shapes", 1.5f, 2.0f, 2.0f },
                                           // The order of the kernels' float sums alone moves
                                           // SmolLM2's top logits by up to 3.2 from its reference
                                           // (the forced scalar path: 2.9).
                                           Reference { "smollm2", 3.5f, 6.0f, 2.0f }),
                         [](const auto& info) {
                             std::string name = info.param.kind;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Qwen3Runtime, ChatGenerationStreamsTextAndStopsAtTheLimitOrOnRequest)
{
    const auto folder = test::referenceModel("tiny-qwen3");
    const auto container = loadFolder(folder);
    const auto reference = test::referenceOutput(folder);
    const std::vector<QwenTokenizer::Message> chat(reference["messages"].begin(), reference["messages"].end());
    std::atomic<bool> stop { false };

    // The limit: exactly that many tokens, the text streamed in chunks that add up.
    GenerationParameters limited;
    limited.maxTokens = 6;
    std::string streamed;
    const auto cut = generateChat(*container, chat, limited, stop, [&](const std::string& s) { streamed += s; });
    EXPECT_EQ(cut.info.reason, StopReason::length);
    EXPECT_EQ(cut.info.generatedTokens, 6);
    EXPECT_EQ(streamed, cut.text);
    std::vector<int> greedy;
    generateTokens(container->model, container->tokenizer.applyChatTemplate(chat), limited, container->stopTokens,
                   [&](int t) { greedy.push_back(t); }, {});
    EXPECT_EQ(cut.text, container->tokenizer.decode(greedy));

    // A stop request: no token after it.
    int seen = 0;
    const auto stopped = generateChat(*container, chat, GenerationParameters {}, stop, [&](const std::string&) {
        if (++seen == 3) {
            stop = true;
        }
    });
    EXPECT_EQ(stopped.info.reason, StopReason::cancelled);
    EXPECT_LE(stopped.info.generatedTokens, 4);

    // Nucleus sampling with a tiny top-p keeps only the most likely token: the greedy answer.
    stop = false;
    GenerationParameters nucleus = limited;
    nucleus.sampling = { 0.7f, 1e-6f };
    EXPECT_EQ(generateChat(*container, chat, nucleus, stop).text, cut.text);
}

TEST(Qwen3Runtime, LoadNamesWhatIsWrongWithAFolder)
{
    const auto tiny = test::referenceModel("tiny-qwen3");
    auto [tensors, metadata] = mx::load_safetensors((tiny / "model.safetensors").string());
    const auto config = [&] {
        std::ifstream in(tiny / "config.json");
        return nlohmann::json::parse(in);
    }();

    struct Case {
        const char* what;
        std::function<void(std::unordered_map<std::string, mx::array>&, nlohmann::json&)> spoil;
        std::vector<const char*> messages;
    } cases[] = {
        { "two missing tensors, named together",
          [](auto& t, auto&) {
              t.erase("model.layers.1.self_attn.k_norm.weight");
              t.erase("model.layers.0.mlp.down_proj.biases");
          },
          { "model.layers.1.self_attn.k_norm.weight is missing", "model.layers.0.mlp.down_proj.biases is missing" } },
        // A query bias the table lacks would be dropped silently and change every answer.
        { "tensors the model does not use",
          [](auto& t, auto&) {
              t.insert_or_assign("model.layers.0.self_attn.q_proj.bias", mx::zeros({ 128 }));
              t.insert_or_assign("model.extra_norm.weight", mx::zeros({ 128 }));
          },
          { "does not use", "model.extra_norm.weight, model.layers.0.self_attn.q_proj.bias" } },
        { "a misshapen projection",
          [](auto& t, auto&) { t.insert_or_assign("model.layers.0.mlp.up_proj.scales", mx::zeros({ 256, 3 })); },
          { "model.layers.0.mlp.up_proj.scales has the shape [256, 3], not [256, 2]" } },
        { "an untied head that is absent",
          [](auto& t, auto&) {
              t.erase("lm_head.weight");
              t.erase("lm_head.scales");
              t.erase("lm_head.biases");
          },
          { "lm_head.weight is missing" } },
        { "another architecture", [](auto&, auto& c) { c["model_type"] = "mamba"; }, { "\"mamba\" is not supported" } },
        { "a head count that does not group", [](auto&, auto& c) { c["num_key_value_heads"] = 3; }, { "do not group" } },
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto t = tensors;
        auto j = config;
        c.spoil(t, j);
        mx::save_safetensors((dir / "model.safetensors").string(), t);
        std::ofstream(dir / "config.json") << j.dump();
        std::filesystem::copy_file(tiny / "tokenizer.json", dir / "tokenizer.json");
        try {
            loadFolder(dir.path());
            ADD_FAILURE() << c.what << " loaded";
        } catch (const ModelLoadError& e) {
            for (const auto* message : c.messages) {
                EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << c.what << ": " << e.what();
            }
        }
    }
}

TEST(Qwen3Runtime, GenerationAlsoStopsAtTheEndIdsOfGenerationConfig)
{
    // GIVEN the tiny model whose generation_config.json names one of its greedy tokens as an
    // end of sequence (as Qwen3's names <|endoftext|> beside config.json's <|im_end|>)
    const auto tiny = test::referenceModel("tiny-qwen3");
    const auto reference = test::referenceOutput(tiny);
    const auto prompt = reference["prompt"].get<std::vector<int>>();
    std::vector<int> tokens; // the runtime's own greedy tokens without the extra end id
    GenerationParameters plain;
    plain.maxTokens = 32;
    generateTokens(loadFolder(tiny)->model, prompt, plain, {}, [&](int t) { tokens.push_back(t); }, {});
    ASSERT_GT(tokens.size(), 6u);
    test::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(tiny)) {
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
    }
    std::ofstream(dir / "generation_config.json") << nlohmann::json { { "eos_token_id", { 2, tokens[5] } } }.dump();

    // WHEN generating greedily
    const auto container = loadFolder(dir.path());
    std::vector<int> out;
    GenerationParameters parameters;
    parameters.maxTokens = int(tokens.size());
    const auto info = generateTokens(container->model, prompt, parameters, container->stopTokens,
                                     [&](int t) { out.push_back(t); }, {});

    // THEN it stops before that token's first appearance
    const auto first = std::find(tokens.begin(), tokens.end(), tokens[5]);
    EXPECT_EQ(out, std::vector<int>(tokens.begin(), first));
    EXPECT_EQ(info.reason, StopReason::stop);
}

TEST(Qwen3Runtime, ALoadAskedToStopEndsBetweenBlocksOfWeights)
{
    const auto tiny = test::referenceModel("tiny-qwen3");
    int asked = 0;
    EXPECT_THROW(Qwen3Model::load(tiny, [&] { return ++asked == 2; }), Cancelled);
    EXPECT_EQ(asked, 2);
}

namespace {

//! Log-probabilities of the next token after `prompt`, read as a generation reads it: all
//! but the last token in prefill-sized chunks, then the last token alone.
std::vector<float> nextLogprobs(const Qwen3Model& model, const std::vector<int>& prompt)
{
    KVCache cache(model.config.layers);
    const std::size_t chunk = std::size_t(GenerationParameters {}.prefillStep);
    const auto tokens = [&](std::size_t from, std::size_t to) {
        std::vector<int32_t> part(prompt.begin() + std::ptrdiff_t(from), prompt.begin() + std::ptrdiff_t(to));
        return mx::array(part.data(), { 1, int(part.size()) }, mx::int32);
    };
    for (std::size_t done = 0; done + 1 < prompt.size(); done += chunk) {
        forward(model.weights, model.config, tokens(done, std::min(prompt.size() - 1, done + chunk)), cache);
        mx::eval(cache.state());
    }
    auto logits = forward(model.weights, model.config, tokens(prompt.size() - 1, prompt.size()), cache);
    const int last = logits.shape(1) - 1;
    auto row = mx::astype(mx::reshape(mx::slice(logits, { 0, last, 0 }, { 1, last + 1, logits.shape(2) }), { -1 }),
                          mx::float32);
    row = mx::subtract(row, mx::logsumexp(row));
    mx::eval(row);
    return std::vector<float>(row.data<float>(), row.data<float>() + row.size());
}

} // namespace

TEST(Qwen3Runtime, TheShapesOfLargerCheckpointsMatchTheReferenceOnAPromptOver2048Tokens)
{
    // GIVEN a tiny Qwen3 with tied embeddings, query and key norms, a head width unlike
    // hidden / heads and quantization that differs per layer
    const auto folder = test::referenceModel("tiny-qwen3-shapes");
    const auto reference = test::referenceOutput(folder);
    const auto container = loadFolder(folder);
    const auto& config = container->model.config;
    ASSERT_TRUE(config.tieWordEmbeddings);
    ASSERT_TRUE(config.qkNorm);
    ASSERT_NE(config.headDim, config.hiddenSize / config.heads);
    ASSERT_EQ(container->model.weights.embedding.quantization.bits, 8);
    ASSERT_FALSE(container->model.weights.layers[1].v.scales) << "one projection stays in floats";
    ASSERT_FALSE(container->model.weights.lmHead);

    // With the MLX operations our kernels replace, in float32, the figures are the
    // reference's to within bfloat16's rounding; with our kernels, whose activations are
    // rounded to int8 per group of 64, within a looser bound (measured: 0.70).
    for (const bool mlxOperations : { true, false }) {
        kernels::useMlxOperations(mlxOperations);
        const float tolerance = mlxOperations ? 0.3f : 1.0f;
        for (const auto* which : { "short", "long" }) {
            const auto& ref = std::string(which) == "long" ? reference["long"] : reference;
            const auto prompt = ref["prompt"].get<std::vector<int>>();
            const std::vector<QwenTokenizer::Message> chat(ref["messages"].begin(), ref["messages"].end());
            EXPECT_EQ(container->tokenizer.applyChatTemplate(chat), prompt) << which;

            // WHEN the prompt is read THEN the likeliest next tokens have the reference's
            // log-probabilities, and the likeliest is the reference's where it is clearly so
            const auto logprobs = nextLogprobs(container->model, prompt);
            const auto& top = ref["top"];
            if (mlxOperations || top[0][1].get<float>() - top[1][1].get<float>() > 2 * tolerance) {
                EXPECT_EQ(std::max_element(logprobs.begin(), logprobs.end()) - logprobs.begin(),
                          top[0][0].get<int>())
                    << which;
            }
            for (const auto& entry : top) {
                EXPECT_NEAR(logprobs[entry[0].get<std::size_t>()], entry[1].get<float>(), tolerance)
                    << which << " token " << entry[0] << (mlxOperations ? ", MLX operations" : ", our kernels");
            }

            // ... and with MLX's operations the greedy tokens are the reference's.
            if (mlxOperations) {
                std::vector<int> tokens;
                GenerationParameters parameters;
                parameters.maxTokens = ref["max_tokens"].get<int>();
                generateTokens(container->model, prompt, parameters, container->stopTokens,
                               [&](int t) { tokens.push_back(t); }, {});
                EXPECT_EQ(tokens, ref["tokens"].get<std::vector<int>>()) << which;
            }
        }
    }
    kernels::useMlxOperations(false);
    EXPECT_GT(reference["long"]["prompt"].size(), 2048u);
}
