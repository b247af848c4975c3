/*
 * Writes a chat out as ChatML text and encodes it; the markers are already in that text, so no
 * special tokens are added.
 */
#include "Engine/LLM/QwenTokenizer.h"

namespace corvane {

namespace {

std::string textOf(const QwenTokenizer::Message& message, const char* key)
{
    // The order matters: a const json may be indexed only with a key it holds.
    if (!message.is_object() || !message.contains(key) || !message[key].is_string()) {
        return {};
    }
    return message[key].get<std::string>();
}

} // namespace

std::string QwenTokenizer::render(const std::vector<Message>& messages)
{
    std::string text;
    for (const auto& message : messages) {
        text += "<|im_start|>" + textOf(message, "role") + "\n" + textOf(message, "content") + "<|im_end|>\n";
    }
    return text + "<|im_start|>assistant\n";
}

std::vector<int> QwenTokenizer::applyChatTemplate(const std::vector<Message>& messages) const
{
    return base.encode(render(messages), /*addSpecialTokens=*/false);
}

} // namespace corvane
