#pragma once

#include "Base/Actor.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Models/ManagedModel.h"
#include "Engine/Speech/SpeechModel.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

class MlxWorker;
class WhisperRecognizer;

//! The Whisper recogniser: the managed model `whisper` and the speech model for every
//! language outside Parakeet's. An actor: its state is touched only on its strand. Loading
//! is one shared task; a load that finishes after an `unload()` or `remove()` is thrown
//! away (the generation guards it). Loads and transcriptions run on the model's own MLX
//! thread, one at a time and beside the other models' work; unloading during a
//! transcription lets it finish.
//!
//! Files in `directory`: the hub's local folder of the variant's repository, and the
//! empty marker ".install-<variant>", written only after the downloaded model loaded once.
//! Must be owned by a std::shared_ptr (a running load keeps the model alive).
class WhisperModel : public Actor, public ManagedModel, public SpeechModel,
                     public std::enable_shared_from_this<WhisperModel> {
public:
    //! `hub` says where the model hub is.
    WhisperModel(std::filesystem::path directory, std::string variant, HubClient::Options hub = {});
    ~WhisperModel() override;

    //! The codes of every language Whisper knows, sorted; the settings page offers them.
    static const std::vector<std::string>& languages();

    //! The variant's files: the hub client's local folder of its repository in `directory`.
    std::filesystem::path folder() const;
    const std::filesystem::path& directory() const { return directory_; }
    const std::string& variant() const { return variant_; }

    std::string modelName() const override { return variant_; }

    //! Whether the marker and the files a load reads are all there.
    bool isInstalled() const;
    asio::awaitable<bool> isDownloaded() override;
    //! Downloads the variant's files, loads them once to prove them, then writes the marker.
    asio::awaitable<void> download(Progress progress) override;
    //! Cancels a load in flight, forgets the model and deletes `directory`.
    asio::awaitable<void> remove() override;
    asio::awaitable<void> unload() override;
    //! Loads ahead of use; a load error is swallowed.
    asio::awaitable<void> prepare();

    //! Transcribes (never translates) with timestamps and temperature fallback; an absent
    //! language is detected. The texts of the windows joined, trimmed at both ends.
    asio::awaitable<std::string> transcribe(std::vector<float> samples, std::optional<Language> language) override;

    //! The loaded recogniser; ModelNotReady without the marker.
    asio::awaitable<std::shared_ptr<const WhisperRecognizer>> load();

private:
    struct LoadTask;

    std::filesystem::path markerPath() const;
    asio::awaitable<std::shared_ptr<const WhisperRecognizer>> loadOnStrand();
    void forget();

    const std::filesystem::path directory_;
    const std::string variant_;
    const HubClient::Options hubOptions_;
    std::shared_ptr<const WhisperRecognizer> kit_;
    std::shared_ptr<LoadTask> loading_;
    std::int64_t generation_ = 0;
    const std::shared_ptr<MlxWorker> worker_;
};

} // namespace corvane
