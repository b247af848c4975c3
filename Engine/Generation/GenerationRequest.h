#pragma once

#include "Base/Clock.h"
#include "Base/RawValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! How hard a provider that supports it may think.
enum class Effort { low, medium };

inline std::string_view rawValue(Effort effort)
{
    return effort == Effort::low ? "low" : "medium";
}

inline std::optional<Effort> effortFromRaw(std::string_view raw)
{
    return enumFromRaw(std::array { Effort::low, Effort::medium }, raw);
}

//! One text generation, the same shape for every provider. Each provider honours the
//! fields it can: the local model reads `maxTokens` and `temperature`, Claude `effort`.
struct GenerationRequest {
    std::string system;      //!< the system instruction
    std::string prompt;      //!< the user text the model answers or rewrites
    std::int64_t maxTokens = 0; //!< upper bound on generated tokens
    Effort effort = Effort::low;
    float temperature = 0;   //!< 0 means greedy
    Duration timeout {};     //!< budget for the whole request, model loading included

    friend bool operator==(const GenerationRequest&, const GenerationRequest&) = default;
};

} // namespace corvane
