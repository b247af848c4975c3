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

class MlxWorker;

//! A loaded language model with its tokenizer: what a generation needs. Used only on the
//! MLX thread of the model that loaded it (its MlxWorker), which also makes generations on
//! it exclusive, one at a time.
struct ModelContainer {
    Qwen3Model model;
    QwenTokenizer tokenizer;
    //! The end-of-sequence ids of config.json and generation_config.json, and the tokenizer's.
    std::set<int> stopTokens;

    //! Loads `folder` with `tokenizers` and logs what it loaded. Blocking: call it on the
    //! thread that will use it, `releaseOn` when there is one. The container is released on
    //! `releaseOn` (or where its last user lets go, without one), which then clears MLX's
    //! buffer cache so that its memory goes back to the system. Throws ModelLoadError or
    //! TokenizerError, or Cancelled when `shouldStop` says so between blocks of weights.
    static std::shared_ptr<const ModelContainer> load(const std::filesystem::path& folder,
                                                      const QwenTokenizerLoader& tokenizers,
                                                      std::shared_ptr<MlxWorker> releaseOn = nullptr,
                                                      const std::function<bool()>& shouldStop = {});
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
