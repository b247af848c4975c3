#pragma once

#include "Engine/Hub/HubClient.h"
#include "Engine/Models/ManagedModel.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

namespace corvane::test {

//! A small downloadable model for the model manager's tests: one repository of a (loopback)
//! hub, downloaded with the real hub client into its own folder, installed once its marker
//! and its config are there.
class HubBackedModel final : public ManagedModel {
public:
    HubBackedModel(std::filesystem::path directory, std::string repo, std::string endpoint);

    asio::awaitable<bool> isDownloaded() override;
    asio::awaitable<void> download(Progress progress) override;
    asio::awaitable<void> remove() override;
    asio::awaitable<void> unload() override;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path repositoryFolder() const { return hub_.localFolder(repo_); }
    int unloads() const { return unloads_; }
    //! The progress closure of the latest download, to send a report after it ended.
    Progress lastProgress() const;
    //! While held, `isDownloaded()` waits, as an adapter busy with other work would, and then
    //! answers what the disk held when it was called.
    void holdChecks(bool hold) { checksHeld_ = hold; }
    //! Checks that are waiting now.
    int waitingChecks() const { return waitingChecks_; }

private:
    std::filesystem::path directory_;
    std::string repo_;
    HubClient hub_;
    std::atomic<int> unloads_ { 0 };
    std::atomic<bool> checksHeld_ { false };
    std::atomic<int> waitingChecks_ { 0 };
    mutable std::mutex lock_;
    Progress lastProgress_;
};

} // namespace corvane::test
