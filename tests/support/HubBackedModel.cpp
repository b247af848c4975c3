#include "tests/support/HubBackedModel.h"

#include "Engine/Hub/InstallMarker.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace fs = std::filesystem;

namespace corvane::test {

namespace {

const std::string revision = "main";
const std::vector<std::string> patterns { "*.json", "*.safetensors" };

} // namespace

HubBackedModel::HubBackedModel(fs::path directory, std::string repo, std::string endpoint)
    : directory_(std::move(directory)), repo_(std::move(repo)),
      hub_(directory_, { std::move(endpoint), std::chrono::seconds(5), std::chrono::seconds(5) })
{
}

asio::awaitable<bool> HubBackedModel::isDownloaded()
{
    // The answer is read first and handed back after the hold, so a held check reports
    // what the disk held when it was asked.
    const fs::path folder = repositoryFolder();
    const bool installed = InstallMarker::exists(folder) && fs::is_regular_file(folder / "config.json");
    ++waitingChecks_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (checksHeld_) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
    --waitingChecks_;
    co_return installed;
}

asio::awaitable<void> HubBackedModel::download(Progress progress)
{
    {
        std::lock_guard guard(lock_);
        lastProgress_ = progress;
    }
    // Named, not a temporary inside the co_await: g++ 12 mishandles such temporaries.
    std::function<void(const HubProgress&)> report = [progress](const HubProgress& p) { progress(p.fraction()); };
    co_await hub_.download(repo_, revision, patterns, std::move(report));
    InstallMarker::write(repositoryFolder());
}

asio::awaitable<void> HubBackedModel::remove()
{
    fs::remove_all(directory_);
    co_return;
}

asio::awaitable<void> HubBackedModel::unload()
{
    ++unloads_;
    co_return;
}

ManagedModel::Progress HubBackedModel::lastProgress() const
{
    std::lock_guard guard(lock_);
    return lastProgress_;
}

} // namespace corvane::test
