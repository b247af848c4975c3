#pragma once

#include "Engine/Speech/LiveDiarizing.h"
#include "Engine/Speech/StreamingVoiceActivity.h"
#include "Storage/MeetingStore.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

//! What the live transcription of a meeting needs, as the controller hands it on.
struct LivePipelineDependencies {
    //! The streaming detector; one object serves both lanes (each lane keeps its own state).
    std::shared_ptr<StreamingVoiceActivity> vad;
    //! Text of one phrase (16 kHz mono) by the speech model.
    std::function<asio::awaitable<std::string>(std::vector<float>)> transcribe;
    //! The user's vocabulary applied to a text.
    std::function<std::string(const std::string&)> vocabulary;
    //! The meeting's own live speaker diarizer for "them"; absent without the speaker models.
    //! Called only from the pipeline's strand, one call at a time.
    std::shared_ptr<LiveDiarizing> diarizer;
    //! Where the live lines go.
    MeetingStore store;
};

} // namespace corvane
