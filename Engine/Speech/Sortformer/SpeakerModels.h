#pragma once

#include "Base/Actor.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Models/ManagedModel.h"
#include "Engine/Speech/OfflineDiarizing.h"
#include "Engine/Speech/Sortformer/SortformerLiveDiarizer.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

//! Where the speaker model's archive downloads from: by default the publisher's repository.
struct SpeakerModelsSource {
    std::string repository = "nvidia/diar_streaming_sortformer_4spk-v2.1";
    std::string archive = "diar_streaming_sortformer_4spk-v2.1.nemo";
    HubClientOptions hub;
};

//! The managed model `speakers`: the streaming Sortformer's files, the live diarizers made
//! over one shared loaded model, and the diarization of whole recordings. An actor: its
//! state is touched only on its strand.
//!
//! Files in `directory`: ".install", the empty marker written after a complete download
//! (its presence alone means downloaded); "sortformer/", the unpacked model archive
//! (its configuration and checkpoint); and the hub's folders while downloading.
class SpeakerModels : public Actor, public ManagedModel, public OfflineDiarizing {
public:
    //! A replacement for whole-recording diarization; when given, `diarize` calls it and
    //! never touches the model.
    using Whole = std::function<asio::awaitable<std::vector<SpeakerSpan>>(std::vector<float>)>;

    using Source = SpeakerModelsSource;
    //! Samples fed per step of whole-recording diarization (10 s).
    static constexpr std::size_t chunkSamples = 160'000;

    explicit SpeakerModels(std::filesystem::path directory, std::optional<Whole> whole = std::nullopt, Source source = {});

    //! Whether ".install" exists in `directory`.
    bool isInstalled() const;
    const std::filesystem::path& directory() const { return directory_; }

    asio::awaitable<bool> isDownloaded() override;
    //! Fetches the archive from the hub, unpacks it safely into "sortformer/" and writes the
    //! marker last; a failure throws before the marker.
    asio::awaitable<void> download(Progress progress) override;
    //! Forgets the kept model, then deletes `directory` (deletion errors are thrown).
    asio::awaitable<void> remove() override;
    //! Forgets the kept model; live diarizers already made keep theirs.
    asio::awaitable<void> unload() override;
    //! Loads and keeps the model when none is kept; a load error is swallowed.
    asio::awaitable<void> prepare();
    //! A new diarizer with fresh speaker state over the kept model (loaded first if needed).
    asio::awaitable<std::unique_ptr<SortformerLiveDiarizer>> makeLiveDiarizer();
    //! The turns of a whole recording, fed in chunks of `chunkSamples` with cancellation
    //! checked before each, sorted by start (stable). Loads its own model, keeps nothing.
    asio::awaitable<std::vector<SpeakerSpan>> diarize(std::vector<float> samples) override;

    //! Reads the model from `directory`: ModelNotReady without the marker, CheckpointError
    //! when the files cannot be read. Synchronous, no caching.
    std::shared_ptr<const SortformerModel> load() const;

    //! Whether a loaded model is kept for live diarizers.
    asio::awaitable<bool> hasKeptModel();
    //! Called off the actor with each chunk's size before whole-recording diarization feeds
    //! it (for tests: it shows the chunking and lets a test cancel at a boundary).
    void observeChunks(std::function<void(std::size_t)> observer) { chunkObserver_ = std::move(observer); }

private:
    std::filesystem::path modelFolder() const;

    const std::filesystem::path directory_;
    std::shared_ptr<const SortformerModel> streaming_;
    const std::optional<Whole> whole_;
    const Source source_;
    std::function<void(std::size_t)> chunkObserver_;
};

} // namespace corvane
