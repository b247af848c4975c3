/*
 * Table-driven checks of how CleanupResolver turns settings, key states and local readiness into a
 * CleanupChoice, a download decision or a notes resolution, and how a cloud choice then becomes a
 * model object. The inputs are plain arguments or lambdas, so a row depends neither on a real
 * keyring nor on the rows before it. An empty optional is the "do nothing" answer throughout: a
 * provider that cannot serve is not replaced by another one. The last test only builds the cloud
 * models and compares their provider; it makes no generation call.
 */
#include "Engine/Generation/ClaudeCleanupModel.h"
#include "Engine/Generation/CleanupResolver.h"
#include "Engine/Generation/OpenAICleanupModel.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;
using Provider = CleanupProvider;

namespace {

// The 64-bit type matters: 32 * GiB is 2^35, which would not fit in 32 bits.
constexpr std::uint64_t GiB = 1ull << 30;
// No key at all, as opposed to a key that is stored but holds no characters. The tables use both,
// because each must lead to no choice.
const std::optional<std::string> none;
const std::optional<std::string> empty { "" };
const std::optional<std::string> claudeKey { "sk-claude" };
const std::optional<std::string> openAIKey { "sk-openai" };

} // namespace

TEST(CleanupResolver, CleanupChoiceNeverFallsBackToAnotherProvider)
{
    // Rows that expect nothing for a cloud provider keep localReady true and the other provider's
    // key filled in, so a fallback to either would produce a choice and fail the row.
    struct Case {
        const char* name;
        bool enabled;
        Provider provider;
        bool localReady;
        std::optional<std::string> claude;
        std::optional<std::string> openAI;
        std::optional<CleanupChoice> expected;
    };
    const std::vector<Case> cases {
        { "off", false, Provider::local, true, claudeKey, openAIKey, std::nullopt },
        { "off with a cloud provider", false, Provider::claude, true, claudeKey, openAIKey, std::nullopt },
        { "local ready", true, Provider::local, true, claudeKey, openAIKey, CleanupChoice::local() },
        { "local not ready: no cloud fallback", true, Provider::local, false, claudeKey, openAIKey, std::nullopt },
        { "claude with its key", true, Provider::claude, false, claudeKey, openAIKey, CleanupChoice::claude("sk-claude") },
        { "claude with an empty key, local ready", true, Provider::claude, true, empty, openAIKey, std::nullopt },
        { "claude without a key", true, Provider::claude, true, none, openAIKey, std::nullopt },
        { "openAI with its key", true, Provider::openAI, false, claudeKey, openAIKey, CleanupChoice::openAI("sk-openai") },
        { "openAI with an empty key", true, Provider::openAI, true, claudeKey, empty, std::nullopt },
        { "openAI without a key", true, Provider::openAI, true, claudeKey, none, std::nullopt },
    };
    // Example: provider claude with an empty key, localReady true and an OpenAI key present must
    // still give nullopt, not local() or openAI("sk-openai").
    for (const auto& c : cases) {
        const auto choice = CleanupResolver::choice(c.enabled, c.provider, c.localReady, c.claude, c.openAI);
        EXPECT_TRUE(choice == c.expected) << c.name; // compared, never printed: a choice holds a key
    }
}

TEST(CleanupResolver, ChoicesAreEqualOnlyWithTheSameProviderAndKey)
{
    // The tables in this file compare choices with this operator, so they can notice a wrong key
    // or provider only as long as it looks at both.
    EXPECT_TRUE(CleanupChoice::claude("a") == CleanupChoice::claude("a"));
    EXPECT_FALSE(CleanupChoice::claude("a") == CleanupChoice::claude("b"));
    // The key text is equal here, so only the provider can tell the two apart.
    EXPECT_FALSE(CleanupChoice::claude("a") == CleanupChoice::openAI("a"));
    EXPECT_TRUE(CleanupChoice::local() == CleanupChoice::local());
}

TEST(CleanupResolver, LocalModelIsDownloadedAutomaticallyOnlyWhenMissing)
{
    // The first row is the one that expects a download. Each other row changes exactly one input
    // of it, which shows that every condition is necessary by itself.
    struct Case {
        bool onboarded;
        bool enabled;
        Provider provider;
        bool downloadingOrReady;
        bool expected;
    };
    const std::vector<Case> cases {
        { true, true, Provider::local, false, true },
        { true, true, Provider::local, true, false },   // downloading or ready: no second download
        { false, true, Provider::local, false, false }, // onboarding not done
        { true, false, Provider::local, false, false },
        { true, true, Provider::claude, false, false },
        { true, true, Provider::openAI, false, false },
    };
    for (const auto& c : cases) {
        // Rows have no name here, so the inputs are streamed to identify the failing one.
        EXPECT_EQ(CleanupResolver::needsLocalDownload(c.onboarded, c.enabled, c.provider, c.downloadingOrReady), c.expected)
            << c.onboarded << c.enabled << rawValue(c.provider) << c.downloadingOrReady;
    }
}

TEST(CleanupResolver, NotesModelFollowsTheNotesProvider)
{
    // Declared outside the loop so that it outlives each NotesKeyPresence constructed with it.
    NotificationCenter center;
    // A cloud provider needs both present and a non-empty readNow. "claude without a key" has
    // present false while readNow would give a key, and the next two rows have it the other way
    // round; all three end in the same message.
    struct Case {
        const char* name;
        Provider provider;
        bool present;                        //!< what the keyring says exists
        std::optional<std::string> readNow;  //!< what reading the key now gives
        // False in the rows where a cloud key works and true where it does not: the state of the
        // local notes model neither blocks a cloud provider nor stands in for it.
        bool notesReady;
        std::uint64_t memory;
        std::optional<CleanupChoice> choice;
        std::string text; //!< the name with a choice, else the message
    };
    const std::vector<Case> cases {
        { "claude", Provider::claude, true, claudeKey, false, 8 * GiB, CleanupChoice::claude("sk-claude"), "Claude" },
        { "claude without a key", Provider::claude, false, claudeKey, true, 8 * GiB, std::nullopt,
          "Add your Claude API key in Settings → Models." },
        { "claude key present but unreadable now", Provider::claude, true, none, true, 8 * GiB, std::nullopt,
          "Add your Claude API key in Settings → Models." },
        { "claude key empty now", Provider::claude, true, empty, true, 8 * GiB, std::nullopt,
          "Add your Claude API key in Settings → Models." },
        { "openAI", Provider::openAI, true, openAIKey, false, 8 * GiB, CleanupChoice::openAI("sk-openai"), "OpenAI" },
        { "openAI without a key", Provider::openAI, false, openAIKey, true, 8 * GiB, std::nullopt,
          "Add your OpenAI API key in Settings → Models." },
        { "local, small machine", Provider::local, true, claudeKey, true, 15 * GiB + GiB / 2, CleanupChoice::local(),
          "Qwen3 4B" }, // 15.5 GiB reported is a 16 GiB machine
        { "local below 16 GiB", Provider::local, true, claudeKey, true, 12 * GiB, CleanupChoice::local(), "Qwen3 1.7B" },
        { "local not ready", Provider::local, true, claudeKey, false, 32 * GiB, std::nullopt,
          "Download the notes model in Settings → Models." },
    };
    for (const auto& c : cases) {
        // The lambdas refer to the current row and ignore which account is asked for. The presence
        // object is rebuilt for each row, so no earlier answer carries over.
        NotesKeyPresence presence([&](KeychainAccount) { return c.present; }, center);
        const auto resolution = CleanupResolver::notes(
            c.provider, presence, [&](KeychainAccount) { return c.readNow; }, c.notesReady, c.memory);
        EXPECT_TRUE(resolution.choice == c.choice) << c.name;
        // Exactly one of the two strings is compared, picked by ready(): 12 GiB with the model
        // ready gives the name "Qwen3 1.7B", while 32 GiB without it gives the download message.
        EXPECT_EQ(resolution.ready() ? resolution.displayName : resolution.message, c.text) << c.name;
    }
}

TEST(CleanupResolver, CloudChoicesBecomeTheirProviders)
{
    const auto session = std::make_shared<HttpSession>();
    const ProviderBaseURLs urls { "http://127.0.0.1:1", "http://127.0.0.1:2" };
    const auto claude = CleanupResolver::makeCloudModel(CleanupChoice::claude("k"), session, 10s, urls);
    const auto openAI = CleanupResolver::makeCloudModel(CleanupChoice::openAI("k"), session, 10s, urls);
    // An assertion rather than an expectation, since the next lines dereference both pointers.
    ASSERT_TRUE(claude && openAI);
    EXPECT_EQ(claude->provider(), Provider::claude);
    EXPECT_EQ(openAI->provider(), Provider::openAI);
    // The local choice has no cloud model, so the result is null and callers have to handle that
    // case themselves.
    EXPECT_FALSE(CleanupResolver::makeCloudModel(CleanupChoice::local(), session, 10s, urls));
}
