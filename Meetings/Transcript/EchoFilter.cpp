/*
 * Compares microphone lines with call lines by time and then by words. removeEchoes gathers the
 * call lines that overlap a line and asks isEcho about each alone and then all together; isEcho
 * uses coverage for the time test and wordSet for the text test. Nothing is kept between calls.
 */
#include "Meetings/Transcript/EchoFilter.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace corvane::EchoFilter {

namespace {

using Source = MeetingSegmentRecord::Source;

bool isWordCharacter(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

std::set<std::string> wordSet(std::string_view text)
{
    icu::UnicodeString lower = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    lower.toLower(icu::Locale::getRoot());
    std::string folded;
    lower.toUTF8String(folded);

    std::set<std::string> words;
    std::string word;
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    const auto length = static_cast<int32_t>(folded.size());
    for (int32_t i = 0; i < length;) {
        const int32_t begin = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8, which therefore splits words like
        // punctuation does.
        if (c >= 0 && isWordCharacter(c)) {
            word.append(folded, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
            continue;
        }
        if (!word.empty())
            words.insert(std::move(word));
        word.clear();
    }
    if (!word.empty())
        words.insert(std::move(word));
    return words;
}

// Sweeps the lines by start time, with cursor marking how far time is already counted. For spans
// 0-4 and 2-6 clipped to 1-5, the first adds 3 and moves the cursor to 4, the second adds 1,
// giving 4.
double coverage(const std::vector<MeetingSegmentRecord>& lines, double from, double to)
{
    std::vector<const MeetingSegmentRecord*> sorted;
    sorted.reserve(lines.size());
    for (const auto& line : lines)
        sorted.push_back(&line);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->start < b->start; });

    double cursor = from;
    double total = 0;
    for (const auto* line : sorted) {
        const double clippedEnd = std::min(line->end, to);
        const double piece = clippedEnd - std::max(cursor, line->start);
        if (piece > 0)
            total += piece;
        // The maximum keeps a line nested in an earlier one from pulling the cursor back and
        // having time counted twice.
        cursor = std::max(cursor, clippedEnd);
    }
    return total;
}

bool isEcho(const MeetingSegmentRecord& line, const std::vector<MeetingSegmentRecord>& others)
{
    const double overlap = coverage(others, line.start, line.end);
    if (overlap <= 0)
        return false;
    // Dividing by the shorter side lets a brief call line match a long microphone line: 6-8
    // against 0-10 gives 2 / 2. A call line at 8-20 gives 2 / 10 and fails.
    const double base = std::min(coverage(others), line.end - line.start);
    if (base <= 0 || overlap / base < 0.5)
        return false;

    const auto a = wordSet(line.text);
    std::string joined;
    for (std::size_t i = 0; i < others.size(); ++i) {
        // The space keeps the last word of one line from merging with the first of the next.
        if (i > 0)
            joined += ' ';
        joined += others[i].text;
    }
    const auto b = wordSet(joined);
    if (a.empty() || b.empty())
        return false;
    std::size_t shared = 0;
    for (const auto& word : a)
        shared += b.contains(word) ? 1 : 0;
    // Size of the union. Sets of 4 and 5 words sharing 3 give 3 / 6, just enough; 4 and 6 sharing
    // 3 give 3 / 7, too little.
    const std::size_t all = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(all) >= 0.5;
}

bool isEcho(const MeetingSegmentRecord& line, const MeetingSegmentRecord& other)
{
    return isEcho(line, std::vector { other });
}

std::vector<MeetingSegmentRecord> removeEchoes(const std::vector<MeetingSegmentRecord>& lines)
{
    std::vector<MeetingSegmentRecord> them;
    for (const auto& line : lines)
        if (line.source == Source::them)
            them.push_back(line);

    std::vector<MeetingSegmentRecord> kept;
    kept.reserve(lines.size());
    for (const auto& line : lines) {
        if (line.source == Source::them) {
            kept.push_back(line);
            continue;
        }
        std::vector<MeetingSegmentRecord> overlapping;
        for (const auto& t : them)
            if (t.start < line.end && line.start < t.end)
                overlapping.push_back(t);
        // Both tests are needed. A six-word echo spread over three call lines scores 2 / 6 against
        // each but 6 / 6 against all; a three-word echo of one line drops to 3 / 7 once a
        // neighbour adds four other words.
        const bool echo = std::any_of(overlapping.begin(), overlapping.end(),
                                      [&](const auto& t) { return isEcho(line, t); })
            || (!overlapping.empty() && isEcho(line, overlapping));
        if (!echo)
            kept.push_back(line);
    }
    return kept;
}

} // namespace corvane::EchoFilter
