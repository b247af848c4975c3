#pragma once

#include "Base/Actor.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Models/ManagedModel.h"
#include "Engine/Speech/Parakeet/ParakeetResult.h"
#include "Engine/Speech/SpeechModel.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class MlxWorker;
class ParakeetRecognizer;

//! The default speech recogniser: the managed model `parakeetV3` and the speech model for
//! automatic detection and the languages of its set. An actor: its state is touched only
//! on its strand. Loading is one shared task; loads and recognitions run on the model's own
//! MLX thread, recognition with the recogniser it obtained, so `unload()` during a
//! transcription lets it finish.
//!
//! Files: the hub's local folder of nvidia/parakeet-tdt-0.6b-v3 inside `directory`; the
//! model is downloaded when that folder holds the complete file set (no marker of its own).
class ParakeetModel : public Actor, public ManagedModel, public SpeechModel {
public:
    static constexpr const char* repository = "nvidia/parakeet-tdt-0.6b-v3";

    //! `hub` says where the model hub is.
    explicit ParakeetModel(std::filesystem::path directory, HubClient::Options hub = {});
    ~ParakeetModel() override;

    //! The model folder: the hub client's local folder of the repository in `directory`.
    std::filesystem::path folder() const;
    const std::filesystem::path& directory() const { return directory_; }

    //! True when `folder` holds every file of the model, each whole: the JSON files parse
    //! and model.safetensors is as long as its header says. Blocking; any thread.
    static bool isComplete(const std::filesystem::path& folder);

    //! The hint passed for `language`: its code when it is one of the 28 the model takes
    //! (exact, case-sensitive), else none.
    static std::optional<std::string> hint(const std::optional<Language>& language);

    std::string modelName() const override { return "parakeet-v3"; }

    asio::awaitable<bool> isDownloaded() override;
    //! Reports 0 at once, then only rising fractions of the hub's progress.
    asio::awaitable<void> download(Progress progress) override;
    //! Cancels and forgets the load, then deletes `directory`.
    asio::awaitable<void> remove() override;
    //! Forgets the load without cancelling it; holders of the recogniser finish with it.
    asio::awaitable<void> unload() override;
    //! Loads ahead of use; a load error is swallowed.
    asio::awaitable<void> prepare();

    //! The text of `recognize`, unchanged.
    asio::awaitable<std::string> transcribe(std::vector<float> samples, std::optional<Language> language) override;
    //! One piece per word; one piece over the whole buffer with the text when there are none.
    asio::awaitable<std::vector<TimedText>> transcribeTimed(std::vector<float> samples,
                                                            std::optional<Language> language) override;
    //! The full result (text and token spans), decoded from a fresh decoder state.
    asio::awaitable<ParakeetResult> recognize(std::vector<float> samples, std::optional<Language> language);
    //! The loaded recogniser, shared by all callers; ModelNotReady when the files are not
    //! complete.
    asio::awaitable<std::shared_ptr<const ParakeetRecognizer>> load();

    //! Loads completed since construction (each started load that delivered a recogniser).
    int loadsCompleted() const;

private:
    struct LoadTask;

    asio::awaitable<std::shared_ptr<const ParakeetRecognizer>> loadOnStrand();

    const std::filesystem::path directory_;
    const HubClient::Options hubOptions_;
    const std::shared_ptr<MlxWorker> worker_;
    std::shared_ptr<LoadTask> loading_;
    std::shared_ptr<std::atomic<int>> loads_;
};

} // namespace corvane
