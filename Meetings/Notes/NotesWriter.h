#pragma once

#include "Engine/Generation/GenerationRequest.h"
#include "Engine/Generation/LanguageModel.h"
#include "Meetings/Notes/NotesProgress.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

//! Writes the Markdown notes of one meeting from its transcript: in one request when the
//! transcript fits the model's budget, else one request per part and a last one that merges
//! the part notes. Stores nothing.
namespace corvane::NotesWriter {

//! Fewer words than this get no request.
inline constexpr int minimumWords = 40;
//! The notes of a transcript with too few words; the notes pane recognises it.
inline const std::string tooLittleText = "Too little was said to write notes.";

//! The system prompts, built once.
const std::string& singlePassPrompt();
const std::string& partPrompt();
const std::string& mergePrompt();

//! The three requests, for a model of `provider`.
GenerationRequest singlePassRequest(const std::string& transcript, CleanupProvider provider);
GenerationRequest partRequest(int part, int parts, const std::string& text, CleanupProvider provider);
GenerationRequest mergeRequest(const std::vector<std::string>& partNotes, CleanupProvider provider);

//! At least `minimumWords` words.
bool hasEnoughWords(const std::vector<MeetingSegmentRecord>& segments);

//! The notes text for `segments` (by start time), as the model returns it. `progress` hears
//! each step before its request. Throws what the model throws, unchanged; nothing is retried.
asio::awaitable<std::string> write(std::vector<MeetingSegmentRecord> segments, std::shared_ptr<LanguageModel> model,
                                   std::function<void(NotesProgress)> progress);

} // namespace corvane::NotesWriter
