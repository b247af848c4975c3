#include "Engine/LLM/ModelContainer.h"

#include "Engine/LLM/MlxWorker.h"
#include "Engine/Tokenizers/StreamingDetokenizer.h"

#include <mlx/mlx.h>

#include <malloc.h>

namespace corvane {

std::shared_ptr<const ModelContainer> ModelContainer::load(const std::filesystem::path& folder,
                                                           const QwenTokenizerLoader& tokenizers)
{
    auto tokenizer = tokenizers.load(folder);
    auto model = Qwen3Model::load(folder);
    std::set<int> stops(model.config.eosTokenIDs.begin(), model.config.eosTokenIDs.end());
    if (const auto& eos = tokenizer.eosToken()) {
        if (auto id = tokenizer.tokenToID(*eos)) {
            stops.insert(*id);
        }
    }
    auto* container = new ModelContainer { std::move(model), std::move(tokenizer), std::move(stops) };
    return std::shared_ptr<const ModelContainer>(container, [](const ModelContainer* c) {
        MlxWorker::shared().post([c] {
            delete c;
            mlx::core::clear_cache();
            // The tokenizer's tables are many small blocks: hand the freed heap back too.
            ::malloc_trim(0);
        });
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
    emit(detokenizer.finish());
    return out;
}

} // namespace corvane
