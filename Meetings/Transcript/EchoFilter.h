#pragma once

#include "Storage/Records/MeetingSegmentRecord.h"

#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! Decides whether a "you" line is the microphone's echo of "them" lines played through the
//! speakers: it must overlap them in time and share most of their words. Pure functions.
namespace EchoFilter {

//! The distinct words of `text`: lower-cased, split at every character that is neither a
//! letter nor a number (by Unicode properties), empty pieces dropped. "It's 5-ish" gives
//! {it, s, 5, ish}.
std::set<std::string> wordSet(std::string_view text);

//! The length in seconds of the union of the lines' time spans clipped to [from, to];
//! overlapping lines count once.
double coverage(const std::vector<MeetingSegmentRecord>& lines,
                double from = -std::numeric_limits<double>::infinity(),
                double to = std::numeric_limits<double>::infinity());

//! True when `line` is an echo of `others` taken together: they cover at least half of the
//! shorter side in time (the line, or the others' total coverage) and the word sets have a
//! Jaccard index of at least 0.5. Lines without words are never echoes.
bool isEcho(const MeetingSegmentRecord& line, const std::vector<MeetingSegmentRecord>& others);
//! `isEcho` against the list of that one line.
bool isEcho(const MeetingSegmentRecord& line, const MeetingSegmentRecord& other);

//! `lines` in their order without the "you" lines that echo a "them" line they overlap, or all
//! of those "them" lines together. "them" lines always stay.
std::vector<MeetingSegmentRecord> removeEchoes(const std::vector<MeetingSegmentRecord>& lines);

} // namespace EchoFilter

} // namespace corvane
