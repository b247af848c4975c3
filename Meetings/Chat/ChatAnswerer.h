#pragma once

#include "Engine/Generation/GenerationRequest.h"
#include "Engine/Generation/LanguageModel.h"
#include "Storage/Records/MeetingChatRecord.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

//! Answers one question about one meeting with one request: the parts of the transcript that
//! matter for the question, the summary of the notes, the speakers' names and the last turns
//! of the chat. The answer cites lines by their bracketed time.
namespace corvane::ChatAnswerer {

//! The instruction sent with every question.
extern const std::string system;

//! The whole transcript for a local model up to this many characters, else windows.
inline constexpr std::int64_t localBudget = 24000;
inline constexpr std::int64_t cloudBudget = 400000;
//! Meeting time per window, in seconds.
inline constexpr double windowSeconds = 120;
//! Characters of all selected windows together.
inline constexpr std::int64_t windowTextLimit = 16000;
//! Earlier turns sent with a question.
inline constexpr std::size_t historyTurns = 6;

//! The "## Summary" section of the notes, trimmed; empty when there is none.
std::string notesSummary(const std::string& notes);

//! The speakers a question asks about: "speaker N" in any case, and the user's names that
//! occur in it as whole words (matched literally, in any case).
std::set<std::int64_t> speakersAskedAbout(const std::string& question, const std::map<std::int64_t, std::string>& names);

//! The lowercased words of the question with at least 3 letters that are not stop words.
std::set<std::string> keywords(const std::string& question);

//! The transcript text sent for a question: everything when it fits `budget` characters,
//! else the best-scoring windows that fit together, in time order.
std::string selection(const std::string& question, const std::vector<MeetingSegmentRecord>& segments,
                      std::int64_t budget, const std::map<std::int64_t, std::string>& names);

//! The one request for a question, for a model of `provider`.
GenerationRequest request(const std::string& question, const std::vector<MeetingChatRecord>& history,
                          const std::vector<MeetingSegmentRecord>& segments, const std::optional<std::string>& notes,
                          CleanupProvider provider, const std::map<std::int64_t, std::string>& names);

//! The model's answer exactly as it came. Throws what the model throws; nothing is retried.
asio::awaitable<std::string> answer(std::string question, std::vector<MeetingChatRecord> history,
                                    std::vector<MeetingSegmentRecord> segments, std::optional<std::string> notes,
                                    std::shared_ptr<LanguageModel> model, std::map<std::int64_t, std::string> names);

} // namespace corvane::ChatAnswerer
