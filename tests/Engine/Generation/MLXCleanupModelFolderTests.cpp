/*
 * Checks what MLXCleanupModel concludes from the files on disk, using placeholder files instead of
 * real weights. A folder is complete by its file names and weight index, and installed only if it
 * is complete and also holds the marker. The last test then walks one model through its states:
 * nothing downloaded, installed but unloadable, unloaded and removed. A failed load is remembered
 * there, so the order of its steps matters: the load count carries over from one step to the next.
 */
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "tests/Engine/Generation/CleanupModelFixture.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Creates missing parent folders first, because an ofstream does not. The temporary stream is
// closed at the end of its statement, so the content is on disk before the model looks at it.
void write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(MLXCleanupModelCompleteness, FollowsTheWeightIndexOrTheFolderListing)
{
    // Both shard names have to be found in the folder for this index to count as satisfied; the
    // keys "a" and "b" merely stand for tensors.
    const std::string index2 = R"({"weight_map": {"a": "model-00001-of-00002.safetensors",
                                                  "b": "model-00002-of-00002.safetensors"}})";
    struct Case {
        const char* what;
        // File name to content. Weight files are empty even in complete cases, so completeness
        // rests on which files exist, while the index is the file whose content decides.
        std::map<std::string, std::string> files;
        bool complete;
    } cases[] = {
        { "config, tokenizer and weights without an index",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { "model.safetensors", "" } }, true },
        { "no weights at all", { { "config.json", "{}" }, { "tokenizer.json", "{}" } }, false },
        { "no tokenizer.json",
          { { "config.json", "{}" }, { "model.safetensors", "" }, { "tokenizer_config.json", "{}" } }, false },
        { "no config.json", { { "tokenizer.json", "{}" }, { "model.safetensors", "" } }, false },
        { "an index naming two shards, both present",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { "model.safetensors.index.json", index2 },
            { "model-00001-of-00002.safetensors", "" }, { "model-00002-of-00002.safetensors", "" } }, true },
        { "an index naming two shards, one missing",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { "model.safetensors.index.json", index2 },
            { "model-00001-of-00002.safetensors", "" } }, false },
        { "an index that does not parse, beside weights",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { "model.safetensors.index.json", "{oops" },
            { "model.safetensors", "" } }, false },
        { "an index with an empty weight map",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { "model.safetensors.index.json", R"({"weight_map": {}})" } },
          true },
        { "an index whose map holds a number",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { "model.safetensors.index.json", R"({"weight_map": {"a": 1}})" } },
          false },
        { "an index naming a file outside the folder",
          { { "config.json", "{}" }, { "tokenizer.json", "{}" },
            { "model.safetensors.index.json", R"({"weight_map": {"a": "../outside.safetensors"}})" },
            { "../outside.safetensors", "" } },
          false },
        { "a file merely named .safetensors", { { "config.json", "{}" }, { "tokenizer.json", "{}" }, { ".safetensors", "" } },
          false },
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so files of an earlier row cannot complete a later one.
        test::TempDir dir;
        // One level below the temporary directory, so that "../outside.safetensors" still lands
        // inside it. That file really exists, hence the row is rejected for where the name points
        // and not for a missing file.
        const auto folder = dir / "repo";
        // Needed before the writes: "../outside.safetensors" sorts ahead of "config.json" in the
        // map, so it is written first, through a path that runs across this folder.
        std::filesystem::create_directories(folder);
        for (const auto& [name, text] : c.files) {
            write(folder / name, text);
        }
        EXPECT_EQ(MLXCleanupModel::isComplete(folder), c.complete) << c.what;
    }
    // A missing folder is an ordinary "no", not an exception.
    EXPECT_FALSE(MLXCleanupModel::isComplete("/nonexistent/corvane/folder"));
}

TEST(MLXCleanupModel, KeepsItsFilesUnderTheDirectoryByRepository)
{
    test::TempDir dir;
    auto model = std::make_shared<MLXCleanupModel>(MLXCleanupModel::defaultModelID, dir / "cleanup", 5s);
    // The slash in the repository id becomes a folder level, so the owner and the model name are
    // separate directories under "models".
    EXPECT_EQ(model->repositoryFolder(), dir / "cleanup" / "models" / "mlx-community" / "Qwen3-1.7B-4bit");
    EXPECT_EQ(model->markerURL(), model->repositoryFolder() / ".installed");
    EXPECT_EQ(model->provider(), CleanupProvider::local);

    // A marker over an incomplete folder is not an installation; a complete folder without one neither.
    write(model->markerURL(), "");
    EXPECT_FALSE(model->isInstalled());
    write(model->repositoryFolder() / "config.json", "{}");
    write(model->repositoryFolder() / "tokenizer.json", "{}");
    write(model->repositoryFolder() / "model.safetensors", "");
    // The same marker now counts, because the three files beside it make the folder complete.
    EXPECT_TRUE(model->isInstalled());
    std::filesystem::remove(model->markerURL());
    EXPECT_FALSE(model->isInstalled());
}

TEST(MLXCleanupModel, NotInstalledOrAfterAFailedLoadEveryUseIsUnavailableAtOnce)
{
    asio::io_context io;
    test::TempDir dir;
    auto model = std::make_shared<MLXCleanupModel>("corvane-tests/broken", dir / "cleanup", 5s);

    // GIVEN nothing downloaded: unavailable, and no load is tried
    auto clean = test::await(io, model->clean("hello there"));
    EXPECT_EQ(test::kindOf(clean.error), CleanupError::Kind::unavailable);
    EXPECT_EQ(model->loadsStarted(), 0);
    // The fallback is the wrong answer on purpose: if the call failed and left no value, the
    // expectation fails too. The check after the installation uses false for the same reason.
    EXPECT_FALSE(test::await(io, model->isDownloaded()).value.value_or(true));

    // GIVEN an installed folder the runtime cannot load
    write(model->repositoryFolder() / "config.json", R"({"model_type": "qwen3"})");
    // The names satisfy the completeness check although the contents are useless, so the problem
    // first shows when the model is loaded.
    write(model->repositoryFolder() / "tokenizer.json", "not a tokenizer");
    write(model->repositoryFolder() / "model.safetensors", "garbage");
    write(model->markerURL(), "");
    EXPECT_TRUE(test::await(io, model->isDownloaded()).value.value_or(false));

    // WHEN it is used: the load fails once, as unavailable, and the log says why
    test::LogRecorder log;
    EXPECT_EQ(test::kindOf(test::awaitVoid(io, model->prepare()).error), CleanupError::Kind::unavailable);
    EXPECT_EQ(model->loadsStarted(), 1);
    // The recorder starts right before prepare(), so this counts the message of that one load.
    EXPECT_EQ(log.count("Loading the local model corvane-tests/broken failed"), 1u);
    // THEN every later use fails the same way without trying again, unload or not
    EXPECT_EQ(test::kindOf(test::await(io, model->generate({ "s", "p", 10, Effort::low, 0, 5s })).error),
              CleanupError::Kind::unavailable);
    // Unloading does not clear the remembered failure: the count below stays at 1.
    test::awaitVoid(io, model->unload());
    EXPECT_EQ(test::kindOf(test::await(io, model->clean("again")).error), CleanupError::Kind::unavailable);
    EXPECT_EQ(model->loadsStarted(), 1);

    // AND remove deletes the whole directory
    EXPECT_FALSE(test::awaitVoid(io, model->remove()).error);
    // The directory given to the constructor goes as well, not just the repository folder inside
    // it.
    EXPECT_FALSE(std::filesystem::exists(dir / "cleanup"));
    EXPECT_FALSE(test::awaitVoid(io, model->remove()).error) << "removing nothing is fine";

    // Work the model's threads still hand back to this context finishes before it goes.
    model.reset();
    test::drain(io);
}
