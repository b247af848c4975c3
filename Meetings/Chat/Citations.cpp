/*
 * Finds bracketed times in text and maps a time to a transcript segment. times hands each "[" to
 * citationAt, whose small readers move the position only when they succeed; the resulting seconds
 * can go to segment, and the row id of the segment found to link. Nothing is kept between calls.
 */
#include "Meetings/Chat/Citations.h"

#include <cmath>

namespace corvane::Citations {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

//! Reads one or two digits at `at`; advances past them.
std::optional<int> number(std::string_view text, std::size_t& at)
{
    if (at >= text.size() || !digit(text[at])) {
        return std::nullopt;
    }
    int value = text[at++] - '0';
    if (at < text.size() && digit(text[at])) {
        value = value * 10 + (text[at++] - '0');
    }
    return value;
}

//! Reads ":" and two digits with a first digit 0 to 5.
std::optional<int> sixtieths(std::string_view text, std::size_t& at)
{
    // The length test comes first and keeps the three reads in range.
    if (at + 2 >= text.size() || text[at] != ':' || text[at + 1] < '0' || text[at + 1] > '5' || !digit(text[at + 2])) {
        return std::nullopt;
    }
    const int value = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
    at += 3;
    return value;
}

//! The citation that starts at the "[" at `start`, when one does.
std::optional<Citation> citationAt(std::string_view text, std::size_t start)
{
    std::size_t at = start + 1;
    const auto first = number(text, at);
    if (!first) {
        return std::nullopt;
    }
    const auto second = sixtieths(text, at);
    if (!second) {
        return std::nullopt;
    }
    // Hours, minutes and seconds first; else minutes and seconds.
    std::size_t longer = at;
    // Tried on a copy of the position, so that a failure leaves `at` behind the second number for
    // the shorter form. [1:02:03] gives 3723 seconds, [12:34] gives 754.
    if (const auto third = sixtieths(text, longer); third && longer < text.size() && text[longer] == ']') {
        return Citation { start, longer + 1 - start, double(*first * 3600 + *second * 60 + *third) };
    }
    if (at < text.size() && text[at] == ']') {
        return Citation { start, at + 1 - start, double(*first * 60 + *second) };
    }
    return std::nullopt;
}

} // namespace

std::vector<Citation> times(std::string_view text)
{
    std::vector<Citation> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '[') {
            continue;
        }
        if (const auto citation = citationAt(text, at)) {
            found.push_back(*citation);
            // One less than the length, because the loop adds one; the scan resumes right after
            // the "]".
            at += citation->length - 1;
        }
    }
    return found;
}

std::optional<std::size_t> segment(double seconds, const std::vector<MeetingSegmentRecord>& segments)
{
    if (segments.empty()) {
        return std::nullopt;
    }
    // The largest end is searched for, since the segment listed last need not end last.
    double lastEnd = segments.front().end;
    for (const auto& s : segments) {
        lastEnd = std::max(lastEnd, s.end);
    }
    if (seconds > lastEnd + 5) {
        return std::nullopt;
    }
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        // Rounding down lets [12:34], which is 754, reach a segment that starts at 754.8.
        if (std::floor(s.start) > seconds) {
            continue;
        }
        if (!best || s.start > segments[*best].start) {
            best = i;
        }
    }
    // Still empty when every segment starts after the time.
    return best;
}

std::string link(std::int64_t segmentID) { return std::string(scheme) + ":" + std::to_string(segmentID); }

} // namespace corvane::Citations
