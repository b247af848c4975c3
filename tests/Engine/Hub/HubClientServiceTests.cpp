/*
 * Drives HubClient against a local scripted hub and checks the files on disk, the requests the hub
 * saw and the kind and text of each HubError. A snapshot asks for the file list, then fetches the
 * files that match the patterns. Each one grows under an .incomplete name and takes its final name
 * only when it is whole, and a partial left behind is continued with a Range request. Tests share
 * one folder and one server through the fixture; cases that count requests on a fresh hub make
 * their own.
 */
#include "Base/Error.h"
#include "Base/Task.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Hub/HubError.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/RunLoop.h"
#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Owner and name, which become two folder levels below "models".
const std::string repo = "corvane-tests/tiny";

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, so a
// comparison with the expected bytes fails instead of throwing.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

fs::path partialOf(const fs::path& target)
{
    fs::path partial = target;
    // += appends to the whole name, giving model.safetensors.incomplete; replace_extension would
    // drop the .safetensors part and miss the client's file.
    partial += ".incomplete";
    return partial;
}

//! Every regular file below `folder`, by its path relative to it.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    // Directory iteration has no fixed order, so the names are sorted before a test compares them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

//! Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive a change of the variable.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again, not left behind as an empty one, since
    // code that reads it may treat the two differently.
    ~ScopedEnv()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// gtest builds a new fixture for each test, so the folder starts empty and the request log starts
// at zero; only snapshots within one test meet each other's files.
struct HubFixture : ::testing::Test {
    test::TempDir dir;
    test::HubTestServer server;
    // Well above the 100,000 and 120,000 bytes at which the scripts stall or drop, so an
    // interrupted transfer leaves a real remainder to fetch.
    const std::string weights = test::patternBytes(300'000);
    const std::string config = R"({"model_type":"tiny"})";

    HubFixture()
    {
        server.addFile(repo, "config.json", config);
        server.addFile(repo, "model.safetensors", weights);
        // Matches no pattern used in these tests, so a request for it means the filter failed.
        server.addFile(repo, "README.md", "not wanted");
    }

    // Each call makes a new client over the same folder, so a later snapshot finds the files an
    // earlier one left on disk.
    HubClient client(std::chrono::seconds stall = std::chrono::seconds(0)) const
    {
        return HubClient(dir.path(), { server.endpoint(), std::chrono::seconds(5), stall });
    }

    fs::path folder() const { return dir / "models" / "corvane-tests" / "tiny"; }
    fs::path weightsPath() const { return folder() / "model.safetensors"; }
};

} // namespace

TEST_F(HubFixture, SnapshotFetchesTheMatchingFilesWholeWithProgressRisingToOne)
{
    std::vector<HubProgress> reports;
    const auto landed = client().snapshot(repo, "main", { "*.json", "*.safetensors" },
                                          [&](const HubProgress& p) { reports.push_back(p); });

    EXPECT_EQ(landed, folder());
    EXPECT_EQ(filesBelow(folder()), (std::vector<std::string> { "config.json", "model.safetensors" }));
    EXPECT_EQ(readFile(folder() / "config.json"), config);
    EXPECT_EQ(readFile(weightsPath()), weights);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().finished);
    EXPECT_EQ(reports.back().fraction(), 1.0);
    // 300,000 bytes of weights plus 21 of config; the ten bytes of README.md must not be in the
    // total.
    EXPECT_EQ(reports.back().totalBytes, weights.size() + config.size());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].fraction(), reports[i].fraction()) << "report " << i;
    }
    // The filter has to work before the request: fetching the file and then deleting it would pass
    // the folder check above but not this one.
    EXPECT_TRUE(server.gets(repo, "README.md").empty());
}

TEST_F(HubFixture, AnotherSnapshotSkipsFilesAlreadyComplete)
{
    client().snapshot(repo, "main", { "*.safetensors" });
    client().snapshot(repo, "main", { "*.safetensors" });
    // One GET for two snapshots: the second has to see that the file on disk is complete and leave
    // it alone.
    EXPECT_EQ(server.gets(repo, "model.safetensors").size(), 1u);
}

// An interrupted transfer keeps what arrived under the temporary name only, and the next
// snapshot asks for the rest with a Range request and ends with the right bytes.
TEST_F(HubFixture, InterruptedTransferResumesFromWhereItStopped)
{
    struct Case {
        const char* name;
        test::HubTestServer::Script script;
        std::string expectedMessage;
    };
    const std::vector<Case> cases {
        { "connection dropped", { .dropAfter = 120'000 }, "connection to the model hub broke" },
        { "server stalls", { .stallAfter = 120'000 }, "stopped sending" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and hub, because the checks below need exactly two GETs
        // and a partial that comes from this case alone.
        test::TempDir base;
        test::HubTestServer hub;
        hub.addFile(repo, "model.safetensors", weights);
        hub.script(repo, "model.safetensors", c.script);
        // A fraction of a second must still be a limit, not "no limit".
        ScopedEnv timeout("HF_HUB_DOWNLOAD_TIMEOUT", "0.5");
        // Only the endpoint is given, which leaves the time limit to the variable set above. The
        // fixture's client() passes a stall value of its own and would not show this.
        const HubClient client(base.path(), { hub.endpoint() });
        const fs::path target = base / "models" / "corvane-tests" / "tiny" / "model.safetensors";

        try {
            client.snapshot(repo, "main", { "*.safetensors" });
            ADD_FAILURE() << "the interrupted snapshot succeeded";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), HubError::Kind::network);
            EXPECT_NE(std::string(error.what()).find(c.expectedMessage), std::string::npos) << error.what();
        }
        hub.release();
        EXPECT_FALSE(fs::exists(target)) << "a partial file under its final name";
        // How much reaches the disk varies with buffering, so the size is read here and the
        // expected range built from it. Offsets count from zero, so the number of bytes kept is
        // also the first one missing: with 98,304 kept, the second GET must ask for bytes=98304-.
        const auto kept = fs::file_size(partialOf(target));
        EXPECT_GT(kept, 0u);
        EXPECT_LE(kept, 120'000u);

        client.snapshot(repo, "main", { "*.safetensors" });

        const auto gets = hub.gets(repo, "model.safetensors");
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_EQ(gets[1].range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(readFile(target), weights);
        EXPECT_FALSE(fs::exists(partialOf(target)));
    }
}

// What is left from before does not fit the server's answer: the file starts over and still
// ends with the right bytes.
TEST_F(HubFixture, LeftoverPartialThatDoesNotFitStartsOver)
{
    struct Case {
        const char* name;
        std::string leftover;
        bool ignoreRange;
    };
    // In the first case 50,000 good bytes are on disk but the server sends the whole file, so
    // appending would give 350,000 bytes. In the second the leftover has 300,004 bytes, more than
    // the file itself, and must not pass for a finished download.
    const std::vector<Case> cases {
        { "server ignores the range", weights.substr(0, 50'000), true },
        { "leftover longer than the file", weights + "junk", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the finished file of the case before, which the client would otherwise skip as
        // complete.
        fs::remove_all(folder());
        fs::create_directories(folder());
        // The temporary stream closes at the end of this statement, so the leftover is on disk
        // before the snapshot looks for it.
        std::ofstream(partialOf(weightsPath()), std::ios::binary) << c.leftover;
        server.script(repo, "model.safetensors", { .ignoreRange = c.ignoreRange });

        client().snapshot(repo, "main", { "*.safetensors" });

        EXPECT_EQ(readFile(weightsPath()), weights);
        EXPECT_FALSE(fs::exists(partialOf(weightsPath())));
    }
}

// The file the server sends is not the size it announced: it never takes its final name.
TEST_F(HubFixture, FileOfAnotherSizeThanAnnouncedIsRefused)
{
    struct Case {
        std::size_t announced;
        HubError::Kind kind;
        std::string message;
        bool keepsPartial;
    };
    // With too many bytes, what arrived can't be the start of the announced file, so the partial
    // goes. With too few, a later attempt might still get the rest, so it stays and the error
    // counts as a network one.
    const std::vector<Case> cases {
        { 200'000, HubError::Kind::badResponse, "sent more of model.safetensors than it announced (300000 of 200000 bytes)", false },
        { 400'000, HubError::Kind::network, "The download of model.safetensors ended early (300000 of 400000 bytes).", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        fs::remove_all(folder());
        server.script(repo, "model.safetensors", { .announcedSize = c.announced });
        // The second attempt starts from what the first left: nothing in the oversized case, a
        // 300,000-byte partial in the short one. Both must be refused again with the same message,
        // so a leftover can't turn a wrong size into a success.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                client().snapshot(repo, "main", { "*.safetensors" });
                ADD_FAILURE() << "a file of the wrong size was accepted";
            } catch (const HubError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
            }
            EXPECT_FALSE(fs::exists(weightsPath()));
            EXPECT_EQ(fs::exists(partialOf(weightsPath())), c.keepsPartial);
        }
    }
}

TEST_F(HubFixture, CancellationStopsPromptlyAndLeavesOnlyThePartialFile)
{
    server.script(repo, "model.safetensors", { .stallAfter = 100'000 });
    asio::io_context io;
    const HubClient hub = client();
    std::exception_ptr outcome;
    bool done = false;
    // The coroutine captures these by reference and suspends, so they have to outlive the run loop
    // calls below, like the client and the two outcome variables.
    const std::string revision = "main";
    const std::vector<std::string> patterns { "*.safetensors" };
    auto task = spawnTask(
        io.get_executor(), [&]() -> asio::awaitable<void> { co_await hub.download(repo, revision, patterns); },
        [&](std::exception_ptr error) {
            outcome = error;
            done = true;
        });
    // Waiting for the stall puts the cancel in the middle of the body, with some bytes already
    // written, and not before the transfer has begun.
    ASSERT_TRUE(test::runUntil(io, [&] { return server.stalled() > 0; }));
    EXPECT_FALSE(fs::exists(weightsPath())) << "a partial file under its final name";
    EXPECT_TRUE(fs::exists(partialOf(weightsPath())));

    const auto cancelledAt = std::chrono::steady_clock::now();
    task.cancel();
    // The completion handler runs on io, so the loop must be driven on after cancel() before done
    // can turn true.
    ASSERT_TRUE(test::runUntil(io, [&] { return done; }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(3));
    EXPECT_TRUE(isCancellation(outcome)) << describe(outcome);
    EXPECT_EQ(filesBelow(folder()), std::vector<std::string> { "model.safetensors.incomplete" });
}

TEST_F(HubFixture, NamesThatWouldLeaveTheFolderAreRefusedBeforeAnyTransfer)
{
    // The rule is about the form of the name, not where it leads: a/./b.json would stay inside the
    // folder and is refused all the same.
    for (const std::string name : { "../evil.json", "sub/../../evil.json", "/tmp/evil.json", "a/./b.json", "a\\b.json" }) {
        SCOPED_TRACE(name);
        test::TempDir base;
        test::HubTestServer hub;
        // A good file is listed beside the bad one. It must not be fetched either: one bad name
        // refuses the whole snapshot.
        hub.addFile(repo, "config.json", config);
        hub.addFile(repo, name, "{}");
        const HubClient client(base.path(), { hub.endpoint() });
        try {
            client.snapshot(repo, "main", { "*.json" });
            ADD_FAILURE() << "an unsafe name was accepted";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), HubError::Kind::unsafeName);
        }
        EXPECT_EQ(hub.requests().size(), 1u) << "only the file list may have been asked for";
        // Where ../evil.json would land if it were joined to the repository's folder,
        // models/corvane-tests/tiny.
        EXPECT_FALSE(fs::exists(base / "models" / "corvane-tests" / "evil.json"));
    }
    // An id has to be exactly owner/name; too many parts, too few, or a part that is ".." are
    // refused.
    for (const std::string badRepo : { "../escape", "owner/name/extra", "single", "owner/.." }) {
        SCOPED_TRACE(badRepo);
        try {
            client().snapshot(badRepo, "main", {});
            ADD_FAILURE() << "an unsafe repository id was accepted";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), HubError::Kind::unsafeName);
        }
    }
    // The loop over file names used hubs of its own, so an empty log here shows that the bad ids
    // were refused before the hub was asked for anything.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HubFixture, ServerErrorsBecomeClearMessages)
{
    struct Case {
        bool onListing;
        int status;
        HubError::Kind kind;
        std::string message;
    };
    // A failed listing is worded for the model, a failed transfer for the file. 401 shares its
    // kind with 404 and differs in wording only; 429 and the 5xx codes count as network errors and
    // advise another try, while 400 does not.
    const std::vector<Case> cases {
        { true, 404, HubError::Kind::notFound, "The model corvane-tests/tiny was not found on the model hub (HTTP 404)." },
        { true, 401, HubError::Kind::notFound, "The model corvane-tests/tiny is not available on the model hub (HTTP 401)." },
        { true, 429, HubError::Kind::network, "The model hub is busy (HTTP 429); try again later." },
        { true, 503, HubError::Kind::network, "The model hub had a problem with the model corvane-tests/tiny (HTTP 503); try again later." },
        { false, 404, HubError::Kind::notFound, "The file config.json was not found on the model hub (HTTP 404)." },
        { false, 500, HubError::Kind::network, "The model hub had a problem with the file config.json (HTTP 500); try again later." },
        { false, 400, HubError::Kind::badResponse, "The model hub refused the file config.json (HTTP 400)." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Zero takes back what the case before may have set, here and in the script below, so
        // exactly one of the two requests fails in each case.
        server.setListingStatus(repo, c.onListing ? c.status : 0);
        server.script(repo, "config.json", { .status = c.onListing ? 0 : c.status });
        try {
            client().snapshot(repo, "main", { "*.json" });
            ADD_FAILURE() << "an error answer counted as success";
        } catch (const HubError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(folder() / "config.json"));
    }
}

TEST_F(HubFixture, UnreachableHubIsANetworkError)
{
    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused without leaving the machine.
    const HubClient hub(dir.path(), { "http://127.0.0.1:1", std::chrono::seconds(2), std::chrono::seconds(2) });
    try {
        hub.snapshot(repo, "main", {});
        ADD_FAILURE() << "no hub, yet success";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::network);
        EXPECT_NE(std::string(error.what()).find("Couldn't reach the model hub"), std::string::npos) << error.what();
    }
}

// A disk that refuses more bytes mid-file (here a file-size limit on this process) fails the
// download as a disk error; what was written stays under the temporary name for later.
TEST_F(HubFixture, DiskErrorFailsTheFileAndALaterSnapshotCompletesIt)
{
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead and the client can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Room for 65,536 of the 300,000 bytes. Only the soft limit is lowered, since an unprivileged
    // process can't raise a hard limit again and the restore below would fail.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        client().snapshot(repo, "main", { "*.safetensors" });
        ADD_FAILURE() << "a failed write counted as success";
    } catch (const HubError& error) {
        EXPECT_EQ(error.kind(), HubError::Kind::disk);
        EXPECT_NE(std::string(error.what()).find("Couldn't write model.safetensors to disk"), std::string::npos)
            << error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit is lifted before the old handler returns, so no write in between can meet the
    // default action.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(fs::exists(weightsPath()));

    client().snapshot(repo, "main", { "*.safetensors" });
    EXPECT_EQ(readFile(weightsPath()), weights);
}

TEST_F(HubFixture, EndpointComesFromHF_ENDPOINTWhenNoneIsGiven)
{
    // The slash added here must be gone from endpoint(), which is compared with the server's own
    // address below.
    ScopedEnv endpoint("HF_ENDPOINT", server.endpoint() + "/");
    const HubClient hub(dir.path());
    EXPECT_EQ(hub.endpoint(), server.endpoint());
    hub.snapshot(repo, "main", { "config.json" });
    EXPECT_EQ(readFile(folder() / "config.json"), config);
}

// The progress closure runs inside libcurl's callback: what it throws ends the transfer and
// reaches the caller of `snapshot`, instead of unwinding through libcurl.
TEST_F(HubFixture, AThrowingProgressHandlerEndsTheTransferWithItsError)
{
    // A type of its own, because EXPECT_THROW looks at the type: the same error turned into a
    // HubError on the way out would fail the test.
    struct ProgressBroke : std::runtime_error {
        ProgressBroke() : std::runtime_error("progress broke") {}
    };
    // The hub stalls mid-file, so the progress report comes from inside the transfer.
    server.script(repo, "model.safetensors", { .stallAfter = 100'000 });
    int calls = 0;
    EXPECT_THROW(client().snapshot(repo, "main", { "*.safetensors" },
                                   [&](const HubProgress&) {
                                       ++calls;
                                       throw ProgressBroke();
                                   }),
                 ProgressBroke);
    // After the throw the handler must not be called again while the transfer winds down.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(fs::exists(weightsPath())) << "an ended transfer never takes the final name";
    server.release();
    // The next snapshot completes the file.
    client().snapshot(repo, "main", { "*.safetensors" });
    EXPECT_EQ(readFile(weightsPath()), weights);
}
