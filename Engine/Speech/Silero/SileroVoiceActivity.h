#pragma once

#include "Base/Actor.h"
#include "Engine/Hub/HubClient.h"
#include "Engine/Models/ManagedModel.h"
#include "Engine/Speech/Silero/SegmentationSettings.h"
#include "Engine/Speech/StreamingVoiceActivity.h"
#include "Engine/Speech/VoiceActivityDetecting.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace corvane {

class SileroNetwork;

//! Voice activity with the Silero network: the managed model `vad`, the whole-buffer
//! detector of dictation and file transcription, and the streaming detector of meetings.
//! An actor: the load is one shared task on its strand. The loaded network is immutable,
//! so whole-buffer calls and the streams of any number of lanes run at once; each stream's
//! state lives with its caller.
//!
//! Files in `directory`: the hub's local folder of the publishers' repository holding
//! "onnx/model.onnx", and the empty marker ".install", written once the downloaded file
//! loaded. The model counts as downloaded only with both.
//! Must be owned by a std::shared_ptr (a running load keeps the model alive).
class SileroVoiceActivity : public Actor, public ManagedModel, public VoiceActivityDetecting,
                            public StreamingVoiceActivity, public std::enable_shared_from_this<SileroVoiceActivity> {
public:
    //! The hub repository of the publishers' file and its name inside it.
    static constexpr const char* repository = "onnx-community/silero-vad";
    static constexpr const char* modelFileName = "onnx/model.onnx";
    static constexpr const char* markerName = ".install";

    explicit SileroVoiceActivity(std::filesystem::path directory, HubClientOptions hub = {});
    ~SileroVoiceActivity() override;

    const std::filesystem::path& directory() const { return directory_; }
    //! Where the downloaded model file lives.
    std::filesystem::path modelFile() const;

    //! Whether the marker and the model file are both there.
    bool isInstalled() const;

    asio::awaitable<bool> isDownloaded() override;
    //! Downloads the model file, loads it once to prove it, then writes the marker.
    asio::awaitable<void> download(Progress progress) override;
    //! Forgets the load and deletes `directory`.
    asio::awaitable<void> remove() override;
    asio::awaitable<void> unload() override;
    //! Loads ahead of use; a load error is swallowed.
    asio::awaitable<void> prepare();

    //! Speech ranges with the default settings (trimming a dictation).
    asio::awaitable<std::vector<SampleRange>> detectSpeech(std::vector<float> samples) override;
    //! Speech ranges with the whole-buffer settings (file transcription).
    asio::awaitable<std::vector<SampleRange>> segmentSpeech(std::vector<float> samples) override;
    //! The common body: every window's probability, then the segments of `settings`.
    //! Throws VoiceActivityError for samples that are not finite.
    asio::awaitable<std::vector<SampleRange>> speechRanges(std::vector<float> samples, SegmentationSettings settings);

    //! One 4,096-sample block of a stream with the streaming settings. Throws
    //! VoiceActivityError for a block of another length or with samples that are not finite.
    asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
    process(std::vector<float> block, VoiceActivityStream stream) override;

    //! The loaded network, shared by all callers; ModelNotReady when not downloaded.
    asio::awaitable<std::shared_ptr<const SileroNetwork>> load();

private:
    struct LoadTask;

    asio::awaitable<std::shared_ptr<const SileroNetwork>> loadOnStrand();
    void forget();

    const std::filesystem::path directory_;
    const HubClientOptions hub_;
    const DetectorConfiguration detector_;
    std::shared_ptr<const SileroNetwork> network_;
    std::shared_ptr<LoadTask> loading_;
    std::int64_t generation_ = 0;
};

} // namespace corvane
