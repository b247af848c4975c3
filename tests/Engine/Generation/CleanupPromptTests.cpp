/*
 * Checks how cleanup requests are sized from the dictated text, and how errors, efforts and
 * providers compare or parse. The request cases form a table of texts with their token limits; the
 * remaining fields must stay the same for all of them.
 */
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/CleanupPrompt.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(CleanupPrompt, SizesTheRequestByWords)
{
    auto words = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            text += i ? " w" : "w";
        }
        return text;
    };
    struct Case {
        std::string text;
        std::int64_t maxTokens;
    };
    // The limit is 64 + 2 × words, capped at 1024: 4 words give 72, 479 give 1022, and 480 reach
    // the cap exactly. Runs of whitespace count as one separator.
    const Case cases[] = {
        { "", 64 },
        { "   \t\n ", 64 },
        { "one two\tthree\nfour", 72 },
        { "a    b", 68 },
        { "caf\u00e9\u3000na\u00efve\u2028end", 70 }, // ideographic space and line separator split too
        { words(400), 864 },
        { words(479), 1022 },
        { words(480), 1024 },
        { words(1000), 1024 },
    };
    for (const auto& c : cases) {
        auto request = CleanupPrompt::request(c.text, std::chrono::seconds(5));
        EXPECT_EQ(request.maxTokens, c.maxTokens) << c.text.substr(0, 40);
        EXPECT_EQ(request.prompt, c.text);
        EXPECT_EQ(request.effort, Effort::low);
        EXPECT_EQ(request.temperature, 0.0f);
        EXPECT_EQ(request.timeout, std::chrono::seconds(5));
        // Pins the length of the system prompt, so an edit that changes it must update this
        // number.
        EXPECT_EQ(request.system.size(), 337u);
    }
}

TEST(CleanupError, EqualityNamesTheProviderOfARejectedKey)
{
    EXPECT_EQ(CleanupError::unauthorized(CleanupProvider::claude), CleanupError::unauthorized(CleanupProvider::claude));
    EXPECT_FALSE(CleanupError::unauthorized(CleanupProvider::claude) == CleanupError::unauthorized(CleanupProvider::openAI));
    EXPECT_EQ(CleanupError::timedOut(), CleanupError::timedOut());
    EXPECT_EQ(effortFromRaw("medium"), Effort::medium);
    // Raw names are matched with case, so "Low" gives no value.
    EXPECT_FALSE(effortFromRaw("Low"));
    EXPECT_EQ(cleanupProviderFromRaw("openAI"), CleanupProvider::openAI);
    EXPECT_FALSE(cleanupProviderFromRaw("openai"));
}
