/*
 * Checks AppSettings against a real JSON file in a temporary folder: defaults, round trips,
 * unreadable values, change notifications and a malformed file. open() builds a new store and new
 * settings over the same path, so calling it again plays the part of an application restart, and a
 * value seen after it has come through the file. readFile and writeFile go round the store to
 * inspect or seed the raw JSON. The notified list belongs to the fixture and gathers keys from all
 * the settings objects opened in one test.
 */
#include "UI/App/AppSettings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using namespace corvane;
using Key = AppSettings::Key;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// Parsing runs with exceptions off, so a missing or malformed file gives a discarded value instead
// of throwing. A discarded value equals nothing, not even an empty object.
nlohmann::json readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The store's folder may not exist yet, and an ofstream does not create folders.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // following open() reads it.
    std::ofstream(path) << text;
}

class AppSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir / "config" / "settings.json"; }

    // The fixture owns the store and the next open() destroys it, so settings from an earlier call
    // should not be used after that.
    std::unique_ptr<AppSettings> open(std::uint64_t memory = 16 * GiB)
    {
        defaults = std::make_unique<UserDefaults>(file());
        auto settings = std::make_unique<AppSettings>(*defaults, memory);
        // Connected after construction, so a change made by the constructor itself is not
        // recorded. With no context object the lambda runs directly inside the emitting setter,
        // which lets tests check notified right after a call.
        QObject::connect(settings.get(), &AppSettings::changed, [this](Key key) { notified.push_back(key); });
        return settings;
    }

    // Declared first and so destroyed last: the folder outlives the store that writes into it.
    test::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::vector<Key> notified;
};

} // namespace

TEST_F(AppSettingsTest, EmptyStoreGivesTheDefaultsAndWritesNothingElse)
{
    auto s = open();
    EXPECT_EQ(s->trigger(), DictationTrigger::rightCommand());
    EXPECT_TRUE(s->spokenPunctuation());
    // True because open() claims 16 GiB of memory unless told otherwise; this default depends on
    // that figure.
    EXPECT_TRUE(s->cleanupEnabled());
    EXPECT_EQ(s->cleanupProvider(), CleanupProvider::local);
    EXPECT_EQ(s->notesProvider(), CleanupProvider::local);
    EXPECT_TRUE(s->notesAutomatically());
    EXPECT_EQ(s->deliveryMode(), DeliveryMode::paste);
    EXPECT_TRUE(s->restoreClipboard());
    EXPECT_FALSE(s->language());
    EXPECT_TRUE(s->freeMemoryWhenIdle());
    EXPECT_EQ(s->retention(), HistoryRetention::forever);
    EXPECT_FALSE(s->launchAtLogin());
    EXPECT_FALSE(s->onboardingCompleted());
    EXPECT_FALSE(s->microphoneUID());
    EXPECT_FALSE(s->firstMeetingSeen());
    EXPECT_TRUE(s->detectCalls());
    EXPECT_FALSE(s->calendarTitles());
    EXPECT_TRUE(s->meetingReminders());
    EXPECT_FALSE(s->calendarOfferClosed());
    EXPECT_FALSE(s->lastBuild());
    EXPECT_EQ(s->appearance(), AppAppearance::system);
    EXPECT_EQ(s->pillStyle(), PillStyle::standard);
    EXPECT_TRUE(s->meetingsExpanded());
    EXPECT_TRUE(s->transcriptShown());
    EXPECT_FALSE(s->pillAnchor());
    // Every getter above has run by now, so an empty object also shows that reading a default does
    // not store it.
    EXPECT_EQ(readFile(file()), nlohmann::json::object()) << "only the removal of pillAnchor is written";
    EXPECT_TRUE(notified.empty());
}

TEST_F(AppSettingsTest, CleanupDefaultFollowsRoundedMemory)
{
    struct Case {
        std::uint64_t memory;
        bool expected;
    };
    // The switch lies just above 8 GiB: exactly 8 and 7.5 leave cleanup off, a single byte more
    // than 8 turns it on, and so does 15.5.
    for (auto [memory, expected] : { Case { 8 * GiB, false }, Case { 8 * GiB + 1, true },
                                     Case { 7 * GiB + GiB / 2, false }, Case { 15 * GiB + GiB / 2, true } }) {
        // All cases share one file. If the first default, false, were stored on reading, the
        // second case would find it and fail.
        EXPECT_EQ(open(memory)->cleanupEnabled(), expected) << memory;
    }
    open()->setCleanupEnabled(false);
    // With 16 GiB the default would be true, so false can only come from the file.
    EXPECT_FALSE(open(16 * GiB)->cleanupEnabled()) << "a stored value always wins";
}

// Each value set here differs from the default checked above, so a setter that stored nothing
// would show up after reopening.
TEST_F(AppSettingsTest, EverySettingRoundTrips)
{
    {
        auto s = open();
        s->setTrigger(DictationTrigger::custom(60)); // F2
        s->setSpokenPunctuation(false);
        s->setCleanupEnabled(false);
        s->setCleanupProvider(CleanupProvider::claude);
        s->setNotesProvider(CleanupProvider::openAI);
        s->setNotesAutomatically(false);
        s->setDeliveryMode(DeliveryMode::copyOnly);
        s->setRestoreClipboard(false);
        s->setLanguage(Language { "de" });
        s->setFreeMemoryWhenIdle(false);
        s->setRetention(HistoryRetention::days7);
        s->setLaunchAtLogin(true);
        s->setOnboardingCompleted(true);
        s->setMicrophoneUID("alsa_input.usb-mic");
        s->setFirstMeetingSeen(true);
        s->setDetectCalls(false);
        s->setCalendarTitles(true);
        s->setMeetingReminders(false);
        s->setCalendarOfferClosed(true);
        s->setLastBuild("42");
        s->setAppearance(AppAppearance::dark);
        s->setPillStyle(PillStyle::compact);
        s->setMeetingsExpanded(false);
        s->setTranscriptShown(false);
        s->setPillAnchor(PillAnchor { 0.25, 0.9 });
        // One notification for each of the 25 setters, since each call changes its value.
        EXPECT_EQ(notified.size(), 25u);
    }
    // The raw spellings are checked because they are the file format: a getter and setter that
    // changed together would still round trip but no longer read existing files.
    auto stored = readFile(file());
    EXPECT_EQ(stored["trigger"], nlohmann::json::parse(R"({"custom":{"keyCode":60}})"));
    EXPECT_EQ(stored["cleanupProvider"], "claude");
    EXPECT_EQ(stored["notesProvider"], "openAI");
    EXPECT_EQ(stored["retention"], "days7");
    EXPECT_EQ(stored["pillAnchor"], nlohmann::json::array({ 0.25, 0.9 }));

    auto s = open();
    EXPECT_EQ(s->trigger(), DictationTrigger::custom(60));
    EXPECT_FALSE(s->spokenPunctuation());
    EXPECT_FALSE(s->cleanupEnabled());
    EXPECT_EQ(s->cleanupProvider(), CleanupProvider::claude);
    EXPECT_EQ(s->notesProvider(), CleanupProvider::openAI);
    EXPECT_FALSE(s->notesAutomatically());
    EXPECT_EQ(s->deliveryMode(), DeliveryMode::copyOnly);
    EXPECT_FALSE(s->restoreClipboard());
    EXPECT_EQ(s->language(), Language { "de" });
    EXPECT_FALSE(s->freeMemoryWhenIdle());
    EXPECT_EQ(s->retention(), HistoryRetention::days7);
    EXPECT_TRUE(s->launchAtLogin());
    EXPECT_TRUE(s->onboardingCompleted());
    EXPECT_EQ(s->microphoneUID(), "alsa_input.usb-mic");
    EXPECT_TRUE(s->firstMeetingSeen());
    EXPECT_FALSE(s->detectCalls());
    EXPECT_TRUE(s->calendarTitles());
    EXPECT_FALSE(s->meetingReminders());
    EXPECT_TRUE(s->calendarOfferClosed());
    EXPECT_EQ(s->lastBuild(), "42");
    EXPECT_EQ(s->appearance(), AppAppearance::dark);
    EXPECT_EQ(s->pillStyle(), PillStyle::compact);
    EXPECT_FALSE(s->meetingsExpanded());
    EXPECT_FALSE(s->transcriptShown());
    EXPECT_EQ(s->pillAnchor(), (PillAnchor { 0.25, 0.9 }));
    // The snapshot is assembled separately from the single getters, so it is checked for stored
    // values too.
    const auto snapshot = s->dictationSettings();
    EXPECT_EQ(snapshot.deliveryMode, DeliveryMode::copyOnly);
    EXPECT_EQ(snapshot.retention, HistoryRetention::days7);

    // Clearing an optional removes its key.
    s->setLanguage(std::nullopt);
    s->setMicrophoneUID(std::nullopt);
    s->setLastBuild(std::nullopt);
    s->setPillAnchor(std::nullopt);
    stored = readFile(file());
    // The key must be gone altogether; a stored null would still count as contained.
    for (const char* key : { "language", "microphoneUID", "lastBuild", "pillAnchor" }) {
        EXPECT_FALSE(stored.contains(key)) << key;
    }
    EXPECT_FALSE(open()->language());
}

TEST_F(AppSettingsTest, UnreadableValuesFallBackAndStayStored)
{
    struct Case {
        const char* json;
        const char* key;
    };
    // Each file holds one bad key and leaves the others out, so the same four default checks fit
    // every case. Enum spelling is case-sensitive, and a string is not converted to a boolean.
    const Case cases[] = {
        { R"({"trigger":{"custom":{"keyCode":30}}})", "trigger" }, // not a function key
        { R"({"trigger":"garbage"})", "trigger" },
        { R"({"trigger":{"fn":{},"rightCommand":{}}})", "trigger" }, // two members
        { R"({"retention":"weekly"})", "retention" },
        { R"({"pillStyle":"Compact"})", "pillStyle" },
        { R"({"spokenPunctuation":"yes"})", "spokenPunctuation" },
    };
    for (const auto& c : cases) {
        writeFile(file(), c.json);
        auto s = open();
        EXPECT_EQ(s->trigger(), DictationTrigger::rightCommand()) << c.json;
        EXPECT_EQ(s->retention(), HistoryRetention::forever) << c.json;
        EXPECT_EQ(s->pillStyle(), PillStyle::standard) << c.json;
        EXPECT_TRUE(s->spokenPunctuation()) << c.json;
        // Neither construction nor the getters may overwrite or drop the value they could not
        // read.
        EXPECT_EQ(readFile(file())[c.key], nlohmann::json::parse(c.json)[c.key]) << "kept as stored: " << c.json;
    }
    // The same fn member is accepted when it stands alone, so the case above fails for having two
    // members.
    writeFile(file(), R"({"trigger":{"fn":{}}})");
    EXPECT_EQ(open()->trigger(), DictationTrigger::fn());
}

TEST_F(AppSettingsTest, PillAnchorNeedsExactlyTwoNumbers)
{
    for (const char* json : { R"({"pillAnchor":[0.1,0.2,0.3]})", R"({"pillAnchor":[0.1,"a"]})" }) {
        writeFile(file(), json);
        EXPECT_FALSE(open()->pillAnchor()) << json;
        // Unlike the other unreadable settings, a bad anchor is deleted from the file instead of
        // being kept.
        EXPECT_FALSE(readFile(file()).contains("pillAnchor")) << "removed during construction: " << json;
    }
    writeFile(file(), R"({"pillAnchor":[0.25,0.9]})");
    EXPECT_EQ(open()->pillAnchor(), (PillAnchor { 0.25, 0.9 }));
    EXPECT_EQ(readFile(file())["pillAnchor"], nlohmann::json::array({ 0.25, 0.9 }));
}

TEST_F(AppSettingsTest, SettingTheSameValueWritesButDoesNotNotify)
{
    auto s = open();
    // Deletes the file that construction wrote, so finding the key afterwards proves that the
    // setter wrote it.
    std::filesystem::remove(file());
    s->setDetectCalls(true); // already true
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(readFile(file())["detectCalls"], true) << "the key is written all the same";
    s->setDetectCalls(false);
    s->setDetectCalls(false);
    // Of the three calls only the first false changed the value, hence one entry.
    EXPECT_EQ(notified, std::vector<Key> { Key::detectCalls });

    const auto before = s->dictationSettings();
    s->setDeliveryMode(DeliveryMode::copyOnly);
    // A snapshot taken earlier keeps its values when the setting changes later.
    EXPECT_EQ(before.deliveryMode, DeliveryMode::paste);
    EXPECT_EQ(s->dictationSettings().deliveryMode, DeliveryMode::copyOnly);
}

TEST_F(AppSettingsTest, MalformedFileIsKeptAsideAndDefaultsAreUsed)
{
    writeFile(file(), "{ this is not json");
    auto s = open();
    EXPECT_FALSE(s->onboardingCompleted());
    // Asserted, not expected, because the path is dereferenced on the next line.
    ASSERT_TRUE(defaults->setAside());
    std::ifstream kept(*defaults->setAside());
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "{ this is not json");
    s->setOnboardingCompleted(true);
    // The store stays usable after the bad file is set aside: new values go to the usual path.
    EXPECT_EQ(readFile(file())["onboardingCompleted"], true);
}

TEST_F(AppSettingsTest, ServiceAddressesDefaultToTheProvidersAndFollowTheStore)
{
    {
        auto s = open();
        EXPECT_EQ(s->claudeBaseURL(), "https://api.anthropic.com");
        EXPECT_EQ(s->openAIBaseURL(), "https://api.openai.com");
        // The hub: HF_ENDPOINT when the environment names one, else the hub itself.
        const char* env = std::getenv("HF_ENDPOINT");
        // An HF_ENDPOINT that is set but empty counts as not set.
        EXPECT_EQ(s->hubEndpoint(), env && *env ? std::string(env) : "https://huggingface.co");
        s->setClaudeBaseURL("http://127.0.0.1:8080");
        s->setOpenAIBaseURL("http://127.0.0.1:8081/");
        s->setHubEndpoint("http://127.0.0.1:8082");
        EXPECT_EQ(notified, (std::vector<Key> { Key::claudeBaseURL, Key::openAIBaseURL, Key::hubEndpoint }));
    }
    auto s = open();
    EXPECT_EQ(s->claudeBaseURL(), "http://127.0.0.1:8080");
    // The trailing slash comes back as it was given; the setting does not normalise addresses.
    EXPECT_EQ(s->openAIBaseURL(), "http://127.0.0.1:8081/");
    EXPECT_EQ(s->hubEndpoint(), "http://127.0.0.1:8082");
}
