/*
 * Compares whole rendered prompts, so a changed marker, line break or message order fails a row.
 */
#include "Engine/LLM/QwenTokenizer.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(QwenTokenizer, RendersChatsInChatMLWithTheAssistantPrefix)
{
    using M = QwenTokenizer::Message;
    struct Case {
        const char* what;
        // A missing role or a content that is not text renders as empty while its markers stay:
        // content 42 leaves nothing between the user line and the end marker.
        std::vector<M> messages;
        std::string expected;
    } cases[] = {
        { "no messages", {}, "<|im_start|>assistant\n" },
        { "system then user, in order and with nothing between",
          { M { { "role", "system" }, { "content", "Be brief." } }, M { { "role", "user" }, { "content", "Hi /no_think" } } },
          "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi /no_think<|im_end|>\n<|im_start|>assistant\n" },
        { "a message without a role", { M { { "content", "x" } } }, "<|im_start|>\nx<|im_end|>\n<|im_start|>assistant\n" },
        { "content that is not text, and other keys",
          { M { { "role", "user" }, { "content", 42 }, { "images", nlohmann::json::array() } } },
          "<|im_start|>user\n<|im_end|>\n<|im_start|>assistant\n" },
        { "a message that is not an object", { M("just text") }, "<|im_start|>\n<|im_end|>\n<|im_start|>assistant\n" },
    };
    for (const auto& c : cases) {
        // The row's description is printed on a mismatch, and EXPECT instead of ASSERT lets the
        // remaining rows run.
        EXPECT_EQ(QwenTokenizer::render(c.messages), c.expected) << c.what;
    }
}
