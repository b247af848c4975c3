/*
 * Puts a readiness step in front of a voice-activity detector: a call awaits `ensureReady` and
 * then moves its arguments on to the wrapped detector. The factory passes one Silero model as both
 * the whole-buffer and the streaming base, with loading it as the readiness step.
 */
#include "UI/App/ReadyCheckedVAD.h"

#include "Engine/Speech/Silero/SileroVoiceActivity.h"

#include <stdexcept>

namespace corvane {

ReadyCheckedVAD::ReadyCheckedVAD(std::shared_ptr<VoiceActivityDetecting> base,
                                 std::function<asio::awaitable<void>()> ensureReady,
                                 std::shared_ptr<StreamingVoiceActivity> streamingBase)
    : base(std::move(base)), ensureReady(std::move(ensureReady)), streamingBase(std::move(streamingBase))
{
}

asio::awaitable<std::pair<VoiceActivityStream, std::optional<SpeechEdge>>>
ReadyCheckedVAD::process(std::vector<float> block, VoiceActivityStream stream)
{
    // Checked before the readiness step, so a detector without a streaming base fails without
    // loading anything. The error surfaces when the call is awaited.
    if (!streamingBase) {
        throw std::logic_error("This detector has no streaming side.");
    }
    auto ready = ensureReady();
    co_await std::move(ready);
    auto operation = streamingBase->process(std::move(block), std::move(stream));
    co_return co_await std::move(operation);
}

asio::awaitable<std::vector<SampleRange>> ReadyCheckedVAD::detectSpeech(std::vector<float> samples)
{
    auto ready = ensureReady();
    co_await std::move(ready);
    auto operation = base->detectSpeech(std::move(samples));
    co_return co_await std::move(operation);
}

asio::awaitable<std::vector<SampleRange>> ReadyCheckedVAD::segmentSpeech(std::vector<float> samples)
{
    auto ready = ensureReady();
    co_await std::move(ready);
    auto operation = base->segmentSpeech(std::move(samples));
    co_return co_await std::move(operation);
}

std::shared_ptr<ReadyCheckedVAD> makeReadyCheckedVAD(std::shared_ptr<SileroVoiceActivity> model)
{
    // Captures of a coroutine lambda live in the closure, not in the coroutine frame, so the
    // detector holding this closure must outlive a running load.
    std::function<asio::awaitable<void>()> ensureReady = [model]() -> asio::awaitable<void> {
        auto loading = model->load();
        co_await std::move(loading);
    };
    return std::make_shared<ReadyCheckedVAD>(model, std::move(ensureReady), model);
}

} // namespace corvane
