#pragma once

#include "Engine/LLM/QwenTokenizerLoader.h"
#include "Engine/LLM/Qwen3Model.h"
#include "Engine/LLM/TokenGenerator.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane {

//! A loaded language model with its tokenizer: what a generation needs. Used only on the
//! MLX thread (MlxWorker), which also makes generations on it exclusive, one at a time.
struct ModelContainer {
    Qwen3Model model;
    QwenTokenizer tokenizer;
    std::set<int> stopTokens; //!< the config's end-of-sequence ids and the tokenizer's

    //! Loads `folder` with `tokenizers`. Blocking: call it on the MLX thread. The container
    //! is released on the MLX thread, which then clears MLX's buffer cache so that its
    //! memory goes back to the system. Throws ModelLoadError or TokenizerError.
    static std::shared_ptr<const ModelContainer> load(const std::filesystem::path& folder,
                                                      const QwenTokenizerLoader& tokenizers);
};

//! The text of one chat generation and how it ended.
struct ChatOutput {
    std::string text;
    GenerationInfo info;
};

//! Renders `chat` with the container's tokenizer and generates the answer, handing each
//! whole-character chunk of text to `onText` (when set) as it is produced. Blocking; on the
//! MLX thread. `stop` ends it at the next token with `StopReason::cancelled`.
ChatOutput generateChat(const ModelContainer& container, const std::vector<QwenTokenizer::Message>& chat,
                        const GenerationParameters& parameters, const std::atomic<bool>& stop,
                        const std::function<void(const std::string&)>& onText = {});

} // namespace corvane
