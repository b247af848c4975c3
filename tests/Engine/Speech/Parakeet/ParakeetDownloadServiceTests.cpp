#include "Engine/Speech/Parakeet/ParakeetModel.h"
#include "Engine/Speech/Parakeet/ParakeetRecognizer.h"
#include "tests/Engine/Speech/Parakeet/ToyParakeet.h"
#include "tests/support/HubTestServer.h"
#include "tests/support/SyncAwait.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

//! HF_ENDPOINT for the lifetime of the object.
class EndpointEnv {
public:
    explicit EndpointEnv(const std::string& endpoint)
    {
        if (const char* old = std::getenv("HF_ENDPOINT")) previous_ = old;
        ::setenv("HF_ENDPOINT", endpoint.c_str(), 1);
    }
    ~EndpointEnv()
    {
        if (previous_) {
            ::setenv("HF_ENDPOINT", previous_->c_str(), 1);
        } else {
            ::unsetenv("HF_ENDPOINT");
        }
    }

private:
    std::optional<std::string> previous_;
};

} // namespace

TEST(ParakeetDownload, ReportsZeroThenOnlyRisingFractionsAndLeavesACompleteFolder)
{
    // GIVEN a hub serving a whole (toy) model, whose weights stall once half-way WHEN the
    // model downloads THEN progress starts at 0, every later fraction is larger than the one
    // before, and the folder is complete afterwards.
    test::TempDir dir;
    const auto toy = test::toyFolder(dir);
    test::HubTestServer hub;
    for (const auto& name : ParakeetRecognizer::files()) {
        hub.addFile(ParakeetModel::repository, name, readFile(toy / name));
    }
    test::HubTestServer::Script dropOnce;
    dropOnce.dropAfter = fs::file_size(toy / "model.safetensors") / 2;
    hub.script(ParakeetModel::repository, "model.safetensors", dropOnce);
    EndpointEnv endpoint(hub.endpoint());

    auto model = std::make_shared<ParakeetModel>(dir / "parakeetV3");
    std::mutex lock;
    std::vector<double> fractions;
    auto record = [&](double f) {
        std::lock_guard guard(lock);
        fractions.push_back(f);
    };
    try {
        test::syncAwait(model->download(record));
    } catch (const std::exception&) {
        // The dropped connection fails the first attempt; the partial file stays.
    }
    test::syncAwait(model->download(record));
    EXPECT_TRUE(test::syncAwait(model->isDownloaded()));
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    // Each attempt starts with its own 0; within an attempt fractions only rise.
    for (std::size_t i = 1; i < fractions.size(); ++i) {
        if (fractions[i] != 0.0) {
            EXPECT_GT(fractions[i], fractions[i - 1]) << i;
        }
        EXPECT_LE(fractions[i], 1.0);
    }
}
