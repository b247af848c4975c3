/*
 * Downloads from the hub at the client's default endpoint into a TempDir and checks the files that
 * land there, so the first test needs that hub to be reachable.
 */
#include "Engine/Hub/HubClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace corvane;

TEST(HubClientFromTheHub, SnapshotFetchesOnlyMatchingFilesWithRisingProgress)
{
    test::TempDir dir;
    HubClient hub(dir.path());
    std::vector<double> fractions;
    auto folder = hub.snapshot("openai/whisper-tiny", "main", { "*.json" },
                               [&](const HubProgress& p) { fractions.push_back(p.fraction()); });
    EXPECT_EQ(folder, dir / "models" / "openai" / "whisper-tiny");
    std::ifstream config(folder / "config.json");
    // With exceptions off, a missing or broken file parses to a discarded value, which is_object()
    // rejects; the test then fails with a message instead of a throw.
    auto json = nlohmann::json::parse(config, nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["model_type"], "whisper");
    EXPECT_TRUE(std::filesystem::exists(folder / "tokenizer.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors")) << "only *.json was asked for";
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    // Equal neighbours pass: progress may stand still but must not fall.
    for (std::size_t i = 1; i < fractions.size(); ++i) {
        EXPECT_LE(fractions[i - 1], fractions[i]);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
    }
}

TEST(HubClientFromTheHub, MissingRepositoryIsAClearError)
{
    test::TempDir dir;
    HubClient hub(dir.path());
    EXPECT_THROW(hub.snapshot("corvane-tests/does-not-exist", "main", { "*.json" }), std::exception);
    // Joined to the models folder as it stands, this id would climb out of it.
    EXPECT_THROW(hub.snapshot("../escape", "main", {}), std::exception);
}
