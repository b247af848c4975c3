#pragma once

namespace corvane::ProviderEndpoints {

//! Where the cloud providers answer unless a setting says otherwise, and the protocol
//! version Claude's messages API is spoken in. Kept apart from the provider clients so
//! that the settings and the key check need no client to know them.
inline constexpr const char* claudeBaseURL = "https://api.anthropic.com";
inline constexpr const char* claudeAPIVersion = "2026-10-21";
inline constexpr const char* openAIBaseURL = "https://api.openai.com";

} // namespace corvane::ProviderEndpoints
