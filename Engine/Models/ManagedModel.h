#pragma once

#include <asio/awaitable.hpp>

#include <functional>

namespace corvane {

//! A downloadable on-device model as the model manager sees it.
class ManagedModel {
public:
    //! Called from any thread with the fraction done, 0 to 1.
    using Progress = std::function<void(double)>;

    virtual ~ManagedModel() = default;
    //! Whether the model's files are present and complete.
    virtual asio::awaitable<bool> isDownloaded() = 0;
    //! Downloads the model into its folder.
    virtual asio::awaitable<void> download(Progress progress) = 0;
    //! Deletes the model's files.
    virtual asio::awaitable<void> remove() = 0;
    //! Drops the loaded model from memory; the next use loads it again. Never fails.
    virtual asio::awaitable<void> unload() = 0;
};

} // namespace corvane
