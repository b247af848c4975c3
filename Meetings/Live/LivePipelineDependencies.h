#pragma once

#include "Storage/MeetingStore.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace corvane {

//! What the live transcription of a meeting needs, as the controller hands it on.
struct LivePipelineDependencies {
    std::function<asio::awaitable<std::string>(std::vector<float>)> transcribe; //!< text of one phrase
    std::function<std::string(const std::string&)> vocabulary; //!< the user's vocabulary applied
    MeetingStore store; //!< where the live lines go
};

} // namespace corvane
