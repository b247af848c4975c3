#pragma once

#include "Storage/Records/MeetingSegmentRecord.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

//! A meeting's transcript as text: the lines a language model reads, the times and labels
//! the meeting pages show, word counts and chunks of bounded size. Pure functions.
namespace corvane::TranscriptText {

//! One line per segment, in the given order: "[time] label: text". The label is "You",
//! "Them" or "Speaker N"; the names the user gave speakers never appear here.
std::vector<std::string> lines(const std::vector<MeetingSegmentRecord>& segments);

//! Whole seconds (truncated, negative and non-finite as 0) as "mm:ss" below an hour, else
//! "h:mm:ss".
std::string time(double seconds);

//! The label the meeting pages show: "You", "Them" without a number, the user's name for the
//! number when there is one, else "Speaker N".
std::string label(MeetingSegmentRecord::Source source, std::optional<std::int64_t> speaker,
                  const std::map<std::int64_t, std::string>& names);

//! Words of all segments: maximal runs of characters without the Unicode White_Space property.
std::int64_t wordCount(const std::vector<MeetingSegmentRecord>& segments);

//! The lines grouped in order into chunks joined by "\n", each of at most `budget` characters
//! unless one line alone is longer. Lines are never cut, dropped or reordered.
std::vector<std::string> chunks(const std::vector<std::string>& lines, std::int64_t budget);

//! The user-perceived characters (extended grapheme clusters) of UTF-8 text.
std::int64_t characterCount(std::string_view text);

} // namespace corvane::TranscriptText
