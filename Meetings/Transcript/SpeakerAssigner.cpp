/*
 * Turns diarized time spans into speaker numbers for transcript lines. add collects spans and
 * numbers speakers from 1, and speaker picks the one who fills most of a time window, using those
 * spans and numbers. changePoints and carryNames work only on their arguments: one finds where the
 * speaker changes, the other moves names from live numbers to final ones by shared time.
 */
#include "Meetings/Transcript/SpeakerAssigner.h"

#include <algorithm>

namespace corvane {

namespace {

std::vector<SpeakerSpan> sortedByStart(std::vector<SpeakerSpan> spans)
{
    std::stable_sort(spans.begin(), spans.end(),
                     [](const SpeakerSpan& a, const SpeakerSpan& b) { return a.start < b.start; });
    return spans;
}

// Negative when the ranges lie apart, so callers add only positive results.
double overlap(double startA, double endA, double startB, double endB)
{
    return std::min(endA, endB) - std::max(startA, startB);
}

//! The key with the largest total; on equal totals the smaller key (the map's order).
std::optional<std::pair<std::int64_t, double>> largest(const std::map<std::int64_t, double>& totals)
{
    std::optional<std::pair<std::int64_t, double>> best;
    for (const auto& [key, total] : totals)
        if (!best || total > best->second)
            best = std::pair { key, total };
    return best;
}

} // namespace

void SpeakerAssigner::add(const std::vector<SpeakerSpan>& newSpans)
{
    if (newSpans.empty())
        return;
    spans.insert(spans.end(), newSpans.begin(), newSpans.end());
    // Numbers follow start time within the batch: speaker 7 at 3.0 and speaker 4 at 1.0 get 2 and
    // 1. A number once given stays, even if a later batch starts earlier.
    for (const auto& span : sortedByStart(newSpans))
        if (!numbers.contains(span.speaker))
            numbers.emplace(span.speaker, static_cast<std::int64_t>(numbers.size()) + 1);
}

std::optional<std::int64_t> SpeakerAssigner::speaker(double from, double to, double minOverlap) const
{
    std::map<std::int64_t, double> totals;
    for (const auto& span : spans) {
        const double piece = overlap(span.start, span.end, from, to);
        if (piece > 0)
            totals[span.speaker] += piece;
    }
    const auto winner = largest(totals);
    // minOverlap is a fraction of the window. For 10-14 and 0.5 the winner needs 2.0 in total,
    // which pieces of 1.2 and 0.9 reach together.
    if (!winner || winner->second < minOverlap * (to - from))
        return std::nullopt;
    const auto number = numbers.find(winner->first);
    if (number == numbers.end())
        return std::nullopt;
    return number->second;
}

std::vector<double> SpeakerAssigner::changePoints(std::vector<SpeakerSpan> spans)
{
    spans = sortedByStart(std::move(spans));
    std::vector<double> points;
    if (spans.size() < 2)
        return points;
    std::int64_t current = spans.front().speaker;
    double currentEnd = spans.front().end;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const auto& span = spans[i];
        // A span that ends within the current turn changes nothing, whoever speaks.
        if (span.end <= currentEnd)
            continue;
        if (span.speaker == current) {
            currentEnd = span.end;
            continue;
        }
        // An overlapping span that outlasts the turn by at most 0.5 is passed over, and the turn
        // keeps its speaker and end.
        if (span.start < currentEnd && span.end <= currentEnd + 0.5)
            continue;
        // Halfway between the turns, whether they leave a pause or overlap: an end at 5.0 gives
        // 5.2 for a start at 5.4 and 4.5 for a start at 4.0.
        points.push_back((currentEnd + span.start) / 2);
        current = span.speaker;
        currentEnd = span.end;
    }
    return points;
}

// Each live number goes to the final number it shares the most time with. A name without shared
// time is dropped.
std::map<std::int64_t, std::string> SpeakerAssigner::carryNames(const std::map<std::int64_t, std::string>& names,
                                                               const std::vector<MeetingSegmentRecord>& live,
                                                               const std::vector<MeetingSegmentRecord>& final)
{
    using Source = MeetingSegmentRecord::Source;
    struct Won {
        std::string name;
        double total = 0;
    };
    std::map<std::int64_t, Won> won;
    for (const auto& [liveNumber, name] : names) {
        std::map<std::int64_t, double> totals;
        for (const auto& l : live) {
            if (l.source != Source::them || l.speaker != liveNumber)
                continue;
            for (const auto& f : final) {
                if (f.source != Source::them || !f.speaker)
                    continue;
                const double piece = overlap(l.start, l.end, f.start, f.end);
                if (piece > 0)
                    totals[*f.speaker] += piece;
            }
        }
        const auto winner = largest(totals);
        if (!winner)
            continue;
        const auto existing = won.find(winner->first);
        if (existing == won.end())
            won.emplace(winner->first, Won { name, winner->second });
        else if (winner->second > existing->second.total)
            existing->second = Won { name, winner->second };
    }
    std::map<std::int64_t, std::string> result;
    for (const auto& [finalNumber, w] : won)
        result.emplace(finalNumber, w.name);
    return result;
}

} // namespace corvane
