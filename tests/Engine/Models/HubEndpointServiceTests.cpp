#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Speech/Whisper/WhisperModel.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

//! Whether `server` was asked for the file list of `repo`.
bool listed(const test::HubTestServer& server, const std::string& repo)
{
    for (const auto& request : server.requests()) {
        if (request.path.starts_with("/api/models/" + repo + "/")) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(HubEndpoint, TheModelsDownloadFromTheHubTheyAreGiven)
{
    // GIVEN a loopback hub holding a language model's files
    test::HubTestServer server;
    const std::string repo = "corvane-tests/endpoint";
    server.addFile(repo, "config.json", R"({"model_type":"qwen3"})");
    server.addFile(repo, "tokenizer.json", "{}");
    server.addFile(repo, "model.safetensors", test::patternBytes(4096));
    test::TempDir dir;

    // WHEN the language model downloads with that endpoint THEN its files come from there
    auto llm = std::make_shared<MLXCleanupModel>(repo, dir / "cleanup", 5s, HubClient::Options { server.endpoint() });
    test::syncAwait([](std::shared_ptr<MLXCleanupModel> m) -> asio::awaitable<bool> {
        co_await m->download({});
        co_return true;
    }(llm));
    EXPECT_TRUE(listed(server, repo));
    EXPECT_TRUE(test::syncAwait(llm->isDownloaded()));

    // ... and Whisper asks the same hub for its repository (which it lacks: a clear error).
    auto whisper = std::make_shared<WhisperModel>(dir / "whisper", "openai_whisper-tiny",
                                                  HubClient::Options { server.endpoint() });
    EXPECT_ANY_THROW(test::syncAwait([](std::shared_ptr<WhisperModel> m) -> asio::awaitable<bool> {
        co_await m->download({});
        co_return true;
    }(whisper)));
    EXPECT_TRUE(listed(server, "openai/whisper-tiny"));
    EXPECT_FALSE(test::syncAwait(whisper->isDownloaded()));
}
