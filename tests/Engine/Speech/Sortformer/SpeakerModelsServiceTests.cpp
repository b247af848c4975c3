/*
 * Runs the model download end to end against a local hub server: an archive is served, fetched,
 * unpacked and marked as installed, or refused without leaving anything behind. The fixture owns
 * the io_context, the temporary folder and the server that its helpers share. A file has to be
 * added to the server before the download starts, since the server's endpoint is all the model's
 * source is given. The failure cases build their own server and folder instead of using the
 * fixture's.
 */
#include "Engine/Hub/HubError.h"
#include "Engine/Speech/Sortformer/CheckpointError.h"
#include "Engine/Speech/Sortformer/SpeakerModels.h"
#include "tests/Engine/Speech/Sortformer/SortformerFixtures.h"
#include "tests/Engine/Speech/Sortformer/TarWriter.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/RunAwaitable.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <mutex>
#include <sstream>

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string repo = "test/sortformer";
const std::string archive = "model.nemo";

// Reads the whole archive into memory in binary mode, so a test can serve it unchanged or cut it
// at a chosen byte.
std::string fixtureBytes()
{
    std::ifstream in(test::sortformerFixtures / "sortformer-tiny.nemo", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SpeakerModelsDownload : public testing::Test {
protected:
    // Each call builds a new object over the same folder and server. The nullopt means that no
    // replacement for whole-recording diarization is given.
    SpeakerModels models()
    {
        SpeakerModelsSource source { repo, archive, {} };
        source.hub.endpoint = server.endpoint();
        return SpeakerModels(dir / "speakers", std::nullopt, source);
    }

    // Runs the download on the fixture's io_context for at most 60 seconds. A thrown error ends up
    // in the result's error and leaves its value unset, so callers check the value first. The
    // callback holds its own share of the mutex, which therefore lives as long as the callback
    // does.
    test::Awaited<bool> download(SpeakerModels& m, std::vector<double>* fractions = nullptr)
    {
        auto lock = std::make_shared<std::mutex>();
        return test::runAwaitable<bool>(io, [&, lock]() -> asio::awaitable<bool> {
            // Named, not a temporary inside the awaited expression: g++ 12 destroys such
            // temporaries twice.
            SpeakerModels::Progress onProgress = [fractions, lock](double f) {
                std::lock_guard guard(*lock);
                if (fractions) {
                    fractions->push_back(f);
                }
            };
            co_await m.download(std::move(onProgress));
            co_return true;
        }, std::chrono::seconds(60));
    }

    asio::io_context io;
    test::TempDir dir;
    test::HubTestServer server;
};

TEST_F(SpeakerModelsDownload, FetchesUnpacksAndMarksTheModel)
{
    server.addFile(repo, archive, fixtureBytes());
    auto m = models();
    std::vector<double> fractions;
    const auto done = download(m, &fractions);
    ASSERT_TRUE(done.value) << describe(done.error);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(m.isInstalled());
    EXPECT_TRUE(fs::exists(dir / "speakers" / "sortformer" / "model_config.yaml"));
    EXPECT_FALSE(fs::exists(HubClient(dir / "speakers").localFolder(repo) / archive)) << "the archive is dropped once unpacked";
    const auto made = test::runAwaitable<bool>(io, [&]() -> asio::awaitable<bool> { co_return (co_await m.makeLiveDiarizer()) != nullptr; });
    EXPECT_TRUE(made.value) << describe(made.error);
}

TEST_F(SpeakerModelsDownload, AFailedDownloadLeavesNoMarker)
{
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const auto whole = fixtureBytes();
    // A status of 0 scripts nothing, so the server answers with the bytes as given. Only the first
    // case fails at the hub; the others arrive and have to be refused for their content.
    const std::vector<Case> cases {
        { "not on the hub", whole, 404 },
        { "a cut archive", whole.substr(0, whole.size() / 2), 0 },
        { "an archive reaching outside", test::TarWriter::archive({ { "../../escaped.txt", "x" } }), 0 },
        { "an archive without a model", test::TarWriter::archive({ { "README", "hello" } }), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and folder for each case keep a scripted status or leftover files from
        // deciding the next one.
        test::HubTestServer hub;
        hub.addFile(repo, archive, c.bytes);
        if (c.status) {
            hub.script(repo, archive, { .status = c.status });
        }
        test::TempDir folder;
        SpeakerModelsSource source { repo, archive, {} };
        source.hub.endpoint = hub.endpoint();
        SpeakerModels m(folder / "speakers", std::nullopt, source);
        const auto done = test::runAwaitable<bool>(io, [&]() -> asio::awaitable<bool> {
            co_await m.download({});
            co_return true;
        }, std::chrono::seconds(60));
        EXPECT_FALSE(done.value);
        // Either type passes, because a case may fail while fetching or while reading the archive.
        EXPECT_TRUE(done.errorAs<HubError>() || done.errorAs<CheckpointError>()) << describe(done.error);
        EXPECT_FALSE(m.isInstalled());
        // Neither the final folder nor its .incomplete sibling may remain, or a failed attempt
        // would leave part of a model on disk.
        EXPECT_FALSE(fs::exists(folder / "speakers" / "sortformer"));
        EXPECT_FALSE(fs::exists(folder / "speakers" / "sortformer.incomplete"));
        EXPECT_FALSE(fs::exists(folder.path().parent_path() / "escaped.txt"));
    }
}

} // namespace
} // namespace corvane
