#include "Base/Error.h"
#include "Engine/LLM/ModelContainer.h"
#include "Engine/LLM/Qwen3Forward.h"
#include "Engine/LLM/ModelLoadError.h"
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

struct Reference {
    const char* kind;
};

std::ostream& operator<<(std::ostream& out, const Reference& r) { return out << r.kind; }

class GreedyAgainstReference : public ::testing::TestWithParam<Reference> {};

} // namespace

TEST_P(GreedyAgainstReference, FirstTokensMatchTheReferenceImplementation)
{
    // GIVEN a 4-bit model and the reference implementation's greedy tokens for a fixed chat
    const auto folder = test::referenceModel(GetParam().kind);
    const auto reference = test::referenceOutput(folder);
    const auto container = loadFolder(folder);
    const std::vector<QwenTokenizer::Message> chat(reference["messages"].begin(), reference["messages"].end());

    // THEN our ChatML rendering gives the same prompt ids
    EXPECT_EQ(container->tokenizer.applyChatTemplate(chat), reference["prompt"].get<std::vector<int>>());

    // WHEN generating greedily
    std::vector<int> tokens;
    GenerationParameters parameters;
    parameters.maxTokens = reference["max_tokens"].get<int>();
    const auto info = generateTokens(container->model, reference["prompt"].get<std::vector<int>>(), parameters,
                                     container->stopTokens, [&](int t) { tokens.push_back(t); }, {});

    // THEN the tokens are the reference's, and it stops the same way
    const auto expected = reference["tokens"].get<std::vector<int>>();
    EXPECT_EQ(tokens, expected);
    EXPECT_EQ(info.reason, int(expected.size()) == parameters.maxTokens ? StopReason::length : StopReason::stop);
    EXPECT_EQ(info.promptTokens, int(reference["prompt"].size()));
    EXPECT_EQ(container->tokenizer.decode(tokens), reference["text"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Models, GreedyAgainstReference,
                         ::testing::Values(Reference { "tiny-qwen3" }, Reference { "tiny-qwen3-shapes" },
                                           Reference { "smollm2" }),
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
    EXPECT_EQ(cut.text, container->tokenizer.decode(std::vector<int>(reference["tokens"].begin(),
                                                                     reference["tokens"].begin() + 6)));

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
    const auto tokens = reference["tokens"].get<std::vector<int>>();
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
    const auto info = generateTokens(container->model, reference["prompt"].get<std::vector<int>>(), parameters,
                                     container->stopTokens, [&](int t) { out.push_back(t); }, {});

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

    for (const auto* which : { "short", "long" }) {
        const auto& ref = std::string(which) == "long" ? reference["long"] : reference;
        const auto prompt = ref["prompt"].get<std::vector<int>>();
        const std::vector<QwenTokenizer::Message> chat(ref["messages"].begin(), ref["messages"].end());
        EXPECT_EQ(container->tokenizer.applyChatTemplate(chat), prompt) << which;

        // WHEN the prompt is read THEN the likeliest next tokens have the reference's
        // log-probabilities (within the rounding of bfloat16 logits)
        const auto logprobs = nextLogprobs(container->model, prompt);
        const auto& top = ref["top"];
        EXPECT_EQ(std::max_element(logprobs.begin(), logprobs.end()) - logprobs.begin(), top[0][0].get<int>()) << which;
        for (const auto& entry : top) {
            EXPECT_NEAR(logprobs[entry[0].get<std::size_t>()], entry[1].get<float>(), 0.3f)
                << which << " token " << entry[0];
        }

        // ... and the greedy tokens are the reference's.
        std::vector<int> tokens;
        GenerationParameters parameters;
        parameters.maxTokens = ref["max_tokens"].get<int>();
        generateTokens(container->model, prompt, parameters, container->stopTokens,
                       [&](int t) { tokens.push_back(t); }, {});
        EXPECT_EQ(tokens, ref["tokens"].get<std::vector<int>>()) << which;
    }
    EXPECT_GT(reference["long"]["prompt"].size(), 2048u);
}
