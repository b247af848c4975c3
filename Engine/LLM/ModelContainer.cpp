/*
 * Builds a language model and its tokenizer from one folder into a shared read-only container, and
 * runs chat generations on it. Loading merges stop ids from the model's config, the generation
 * config and the tokenizer into one set, which is handed to the generator with each chat. The
 * container's shared_ptr carries its own deleter: the last reference decides when the weights go,
 * the deleter on which thread. A generation passes token ids through a detokenizer, and the
 * returned text and the callback are fed the same chunks.
 */
#include "Engine/LLM/ModelContainer.h"

#include "Base/Log.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/Tokenizers/StreamingDetokenizer.h"

#include <mlx/mlx.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

namespace corvane {

namespace {

//! The end-of-sequence ids of generation_config.json (a number or a list), none without it:
//! generations stop at these as well, as the checkpoint's authors ask.
std::vector<int> generationStopIDs(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "generation_config.json");
    if (!in) {
        return {};
    }
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is not an object, so a broken file counts as one without stop ids.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object() || !json.contains("eos_token_id")) {
        return {};
    }
    const auto& eos = json["eos_token_id"];
    std::vector<int> ids;
    if (eos.is_number_integer()) {
        ids.push_back(eos.get<int>());
    } else if (eos.is_array()) {
        for (const auto& id : eos) {
            // Entries that are not integers are skipped rather than refused, so [7, "x"] yields
            // only 7.
            if (id.is_number_integer()) {
                ids.push_back(id.get<int>());
            }
        }
    }
    return ids;
}

//! "4-bit in groups of 64 (3 layers otherwise)", or "floats".
std::string describeQuantization(const Qwen3Config& c)
{
    if (!c.quantization) {
        return "floats";
    }
    auto text = std::to_string(c.quantization->bits) + "-bit in groups of " + std::to_string(c.quantization->groupSize);
    if (!c.quantizationOverrides.empty()) {
        text += " (" + std::to_string(c.quantizationOverrides.size()) + " layers otherwise)";
    }
    return text;
}

void release(const ModelContainer* c)
{
    // The delete comes first: the buffers it frees go to MLX's cache, which the next call then
    // empties.
    delete c;
    kernels::releaseCachedMemory();
}

} // namespace

std::shared_ptr<const ModelContainer> ModelContainer::load(const std::filesystem::path& folder,
                                                           const QwenTokenizerLoader& tokenizers,
                                                           std::shared_ptr<MlxWorker> releaseOn,
                                                           const std::function<bool()>& shouldStop)
{
    const auto started = std::chrono::steady_clock::now();
    // The tokenizer comes first, so a folder where it fails to load throws before any weights are
    // read.
    auto tokenizer = tokenizers.load(folder);
    auto model = Qwen3Model::load(folder, shouldStop);
    // What the load freed (the weights as read, before they were repacked) would otherwise stay
    // in MLX's cache beside the model for as long as it is loaded.
    kernels::releaseCachedMemory();
    std::set<int> stops(model.config.eosTokenIDs.begin(), model.config.eosTokenIDs.end());
    for (int id : generationStopIDs(folder)) {
        stops.insert(id);
    }
    if (const auto& eos = tokenizer.eosToken()) {
        // An end token that the vocabulary does not map to an id adds nothing.
        if (auto id = tokenizer.tokenToID(*eos)) {
            stops.insert(*id);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Logger(LogCategory::app)
        .info("Loaded the language model %s: %s, %d layers, %s, %.1f MB in %.2f s", folder.filename().c_str(),
              model.config.modelType.c_str(), model.config.layers, describeQuantization(model.config).c_str(),
              double(model.weights.bytes) / 1e6, seconds);
    auto* container = new ModelContainer { std::move(model), std::move(tokenizer), std::move(stops) };
    if (!releaseOn) {
        return std::shared_ptr<const ModelContainer>(container, release);
    }
    // The deleter holds a reference to the worker, so the worker object outlives the container it
    // has to release.
    return std::shared_ptr<const ModelContainer>(container, [worker = std::move(releaseOn)](const ModelContainer* c) {
        // On the worker itself the release runs at once; from another thread it is queued, and the
        // thread that let go does not wait for it.
        if (worker->isCurrent()) {
            release(c);
            return;
        }
        worker->post([c] { release(c); });
    });
}

ChatOutput generateChat(const ModelContainer& container, const std::vector<QwenTokenizer::Message>& chat,
                        const GenerationParameters& parameters, const std::atomic<bool>& stop,
                        const std::function<void(const std::string&)>& onText)
{
    ChatOutput out;
    StreamingDetokenizer detokenizer(container.tokenizer.base);
    auto emit = [&](const std::string& chunk) {
        if (chunk.empty()) {
            return;
        }
        out.text += chunk;
        if (onText) {
            onText(chunk);
        }
    };
    out.info = generateTokens(
        container.model, container.tokenizer.applyChatTemplate(chat), parameters, container.stopTokens,
        [&](int token) { emit(detokenizer.push(token)); }, [&] { return stop.load(); });
    // Has to follow the last push: it hands out the text the detokenizer still held back, also
    // when `stop` cut the generation short.
    emit(detokenizer.finish());
    return out;
}

} // namespace corvane
