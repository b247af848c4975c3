/*
 * Renders meeting segments as text lines and measures text, so that a transcript can be split into
 * pieces of limited length. lines() stamps its segments through time(), and chunks() joins lines
 * greedily, measuring them with characterCount(). label() tests its cases in the same order as
 * lines() but also looks up the user's names. Nothing is kept between calls except one ICU
 * iterator per thread, which characterCount() borrows for text that isn't simple ASCII.
 */
#include "Meetings/Transcript/TranscriptText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace corvane::TranscriptText {

namespace {

//! A character break iterator for this thread: building one loads the rules, so it is kept.
icu::BreakIterator* characterBreaks()
{
    // The initialiser runs once per thread. A failed creation is kept as null and not tried again,
    // so the caller has to test the pointer.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

//! Plain ASCII without a carriage return: one character per byte ("\r\n" is one cluster).
bool simpleASCII(std::string_view text)
{
    // Bytes are read as unsigned, because with a signed char those from 0x80 up would be negative
    // and pass the first test.
    for (const unsigned char c : text) {
        if (c >= 0x80 || c == '\r') {
            return false;
        }
    }
    return true;
}

std::int64_t wordsIn(std::string_view text)
{
    std::int64_t words = 0;
    bool inWord = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = std::int32_t(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        // A malformed byte counts as part of a word, like any other visible character.
        const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        // Counting where a run begins makes leading, trailing and repeated spaces add nothing: "
        // hi  there " gives 2.
        if (!space && !inWord) {
            ++words;
        }
        inWord = !space;
    }
    return words;
}

} // namespace

std::vector<std::string> lines(const std::vector<MeetingSegmentRecord>& segments)
{
    std::vector<std::string> result;
    result.reserve(segments.size());
    for (const auto& segment : segments) {
        std::string line = "[" + time(segment.start) + "] ";
        // The source is tested before the number, so a `you` segment reads "You" even if it
        // carries a speaker. A numbered segment starting at 65.7 s gives "[01:05] Speaker 2: …".
        if (segment.source == MeetingSegmentRecord::Source::you) {
            line += "You";
        } else if (segment.speaker) {
            line += "Speaker " + std::to_string(*segment.speaker);
        } else {
            line += "Them";
        }
        line += ": ";
        line += segment.text;
        result.push_back(std::move(line));
    }
    return result;
}

std::string time(double seconds)
{
    // The transcript stores finite times; anything else shows as the start.
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    // Converting a double beyond the 64-bit range is undefined, so huge values are capped before
    // the cast; 9.0e18 lies just below that limit.
    const auto whole = seconds >= 9.0e18 ? std::int64_t(9000000000000000000) : std::int64_t(seconds);
    char text[40];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%02d:%02d", int(whole / 60), int(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(whole / 3600),
                      int(whole % 3600 / 60), int(whole % 60));
    }
    return text;
}

std::string label(MeetingSegmentRecord::Source source, std::optional<std::int64_t> speaker,
                  const std::map<std::int64_t, std::string>& names)
{
    if (source == MeetingSegmentRecord::Source::you) {
        return "You";
    }
    if (!speaker) {
        return "Them";
    }
    if (const auto name = names.find(*speaker); name != names.end()) {
        return name->second;
    }
    return "Speaker " + std::to_string(*speaker);
}

std::int64_t wordCount(const std::vector<MeetingSegmentRecord>& segments)
{
    // Segments are counted one by one, so a word never runs on across a segment boundary.
    std::int64_t total = 0;
    for (const auto& segment : segments) {
        total += wordsIn(segment.text);
    }
    return total;
}

std::vector<std::string> chunks(const std::vector<std::string>& lines, std::int64_t budget)
{
    std::vector<std::string> result;
    std::string current;
    std::int64_t currentCount = 0;
    bool open = false;
    for (const auto& line : lines) {
        const auto count = characterCount(line);
        // The first line opens a chunk whatever its length. A line over the budget ends up alone,
        // since nothing can be added to it within the budget.
        if (!open) {
            current = line;
            currentCount = count;
            open = true;
        } else if (currentCount + 1 + count <= budget) {
            current += "\n";
            current += line;
            // The 1 is the joining newline. With budget 10, lines of 4, 5 and 3 characters give 4
            // + 1 + 5 = 10, which still fits, then 10 + 1 + 3 = 14, which starts a second chunk.
            currentCount += 1 + count;
        } else {
            result.push_back(std::move(current));
            current = line;
            currentCount = count;
        }
    }
    if (open && !current.empty()) {
        result.push_back(std::move(current));
    }
    return result;
}

std::int64_t characterCount(std::string_view text)
{
    if (simpleASCII(text)) {
        return std::int64_t(text.size());
    }
    auto* breaks = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), std::int64_t(text.size()), &status);
    // The byte count stands in when ICU fails. It is never below the number of clusters, so
    // chunks() then makes chunks too small rather than too large.
    if (!breaks || U_FAILURE(status)) {
        utext_close(utext);
        return std::int64_t(text.size());
    }
    breaks->setText(utext, status);
    std::int64_t count = 0;
    // Each boundary after the first closes one cluster: "e" followed by U+0301 is three bytes but
    // counts 1.
    for (auto at = breaks->first(); breaks->next() != icu::BreakIterator::DONE;) {
        (void)at;
        ++count;
    }
    // The iterator keeps no reference past the next setText; release ours now.
    breaks->setText(icu::UnicodeString());
    utext_close(utext);
    return count;
}

} // namespace corvane::TranscriptText
