/*
 * Runs the voice-activity model's download against a local hub server and checks what it leaves on
 * disk. Each scenario builds a Hub, registers a file under the model's repository and name, and
 * then drives the model through syncAwait. The .install marker and isDownloaded() are checked
 * together, after success and after failure alike.
 */
#include "Engine/Speech/Silero/SileroVoiceActivity.h"

#include "Engine/Speech/Silero/SileroLoadError.h"

#include "tests/support/HubTestServer.h"
#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvane {
namespace {

using test::syncAwait;

std::string modelBytes()
{
    std::ifstream in(test::sileroModelFile(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One server and one folder per scenario. The model is given this server's endpoint and a path
// under this folder, so keep the Hub alive for as long as the model is in use.
struct Hub {
    test::HubTestServer server;
    test::TempDir dir;

    std::shared_ptr<SileroVoiceActivity> model()
    {
        return std::make_shared<SileroVoiceActivity>(dir / "vad", HubClientOptions { .endpoint = server.endpoint() });
    }
};

// GIVEN the publishers' file in its hub repository
// WHEN the model downloads it
// THEN progress starts at 0 and ends at 1, the marker is written and the model works.
TEST(SileroDownload, DownloadsTheFileMarksItAndLoads)
{
    Hub hub;
    hub.server.addFile(SileroVoiceActivity::repository, SileroVoiceActivity::modelFileName, modelBytes());
    auto vad = hub.model();
    EXPECT_FALSE(syncAwait(vad->isDownloaded()));
    std::vector<double> fractions;
    syncAwait(vad->download([&](double f) { fractions.push_back(f); }));
    // Stops the test here if progress was not reported, since front() and back() need a non-empty
    // vector.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::filesystem::exists(hub.dir / "vad" / ".install"));
    EXPECT_TRUE(syncAwait(vad->isDownloaded()));
    // Half a second of silence leads into one short utterance, which should come back as a single
    // segment.
    auto samples = test::silence(0.5);
    const auto speech = test::speak("Downloaded and working.");
    samples.insert(samples.end(), speech.begin(), speech.end());
    EXPECT_EQ(syncAwait(vad->segmentSpeech(samples)).size(), 1u);
}

// A download that fails half-way, or brings a file that is not the model, writes no marker.
TEST(SileroDownload, FailedDownloadsLeaveNoMarker)
{
    const auto bytes = modelBytes();
    struct Case {
        const char* name;
        std::string content;
        test::HubTestServer::Script script;
    };
    // The first two cases offer the right bytes but break the transfer, the second after half of
    // them. The third has no scripted fault, so its failure has to come from the content itself.
    const std::vector<Case> cases {
        { "server error", bytes, { .status = 500 } },
        { "dropped half-way", bytes, { .dropAfter = bytes.size() / 2 } },
        { "not the model", "<html>not a model</html>", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Hub for each case, so a marker or file from an earlier case cannot affect this
        // one.
        Hub hub;
        hub.server.addFile(SileroVoiceActivity::repository, SileroVoiceActivity::modelFileName, c.content);
        hub.server.script(SileroVoiceActivity::repository, SileroVoiceActivity::modelFileName, c.script);
        auto vad = hub.model();
        EXPECT_ANY_THROW(syncAwait(vad->download({})));
        EXPECT_FALSE(std::filesystem::exists(hub.dir / "vad" / ".install"));
        EXPECT_FALSE(syncAwait(vad->isDownloaded()));
    }
}

} // namespace
} // namespace corvane
