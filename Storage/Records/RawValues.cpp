// The stored texts of the records' enumerations: each equals its case name.
#include "Storage/Records/DictationRecord.h"
#include "Storage/Records/MeetingChatRecord.h"
#include "Storage/Records/MeetingNotesRecord.h"
#include "Storage/Records/MeetingRecord.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <array>
#include <utility>

namespace corvane {

namespace {

// Linear search from enumerator to text. The returned view points into the string literals of the
// tables below, which live as long as the program, so callers may keep it.
template <class E, std::size_t N>
std::string_view textOf(const std::array<std::pair<E, std::string_view>, N>& table, E value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value) {
            return text;
        }
    }
    // Reached by an enumerator without a table entry. Its empty text has no entry for `valueOf` to
    // find either, so a new case needs its table row before it is stored.
    return {};
}

// Reverse of `textOf`. The comparison is exact and case-sensitive: "done" finds an entry, "Done"
// gives `std::nullopt`.
template <class E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw)
{
    for (const auto& [candidate, text] : table) {
        if (text == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

using DS = DictationRecord::Source;
// The array size must equal the number of pairs listed: a larger one would add a zero-valued pair
// with empty text, and "" would then read as the first case.
constexpr std::array<std::pair<DS, std::string_view>, 2> dictationSources { { { DS::dictation, "dictation" },
                                                                              { DS::file, "file" } } };
using MS = MeetingRecord::Status;
// These texts sit in existing rows and are also compared in SQL by `meetingsWithStatus`, so
// changing one leaves stored meetings unreadable and unmatched.
constexpr std::array<std::pair<MS, std::string_view>, 3> meetingStatuses {
    { { MS::recording, "recording" }, { MS::finishing, "finishing" }, { MS::done, "done" } }
};
using SS = MeetingSegmentRecord::Source;
constexpr std::array<std::pair<SS, std::string_view>, 2> segmentSources { { { SS::you, "you" }, { SS::them, "them" } } };
using NS = MeetingNotesRecord::Status;
constexpr std::array<std::pair<NS, std::string_view>, 3> notesStatuses {
    { { NS::writing, "writing" }, { NS::done, "done" }, { NS::failed, "failed" } }
};
using CR = MeetingChatRecord::Role;
constexpr std::array<std::pair<CR, std::string_view>, 2> chatRoles { { { CR::user, "user" },
                                                                       { CR::assistant, "assistant" } } };

} // namespace

// Both directions use the same table, so a value survives the round trip: `file` is stored as
// "file" and read back as `file`.
std::string_view rawValue(DictationRecord::Source source) { return textOf(dictationSources, source); }
std::optional<DictationRecord::Source> dictationSourceFromRaw(std::string_view raw) { return valueOf(dictationSources, raw); }

std::string_view rawValue(MeetingRecord::Status status) { return textOf(meetingStatuses, status); }
std::optional<MeetingRecord::Status> meetingStatusFromRaw(std::string_view raw) { return valueOf(meetingStatuses, raw); }

std::string_view rawValue(MeetingSegmentRecord::Source source) { return textOf(segmentSources, source); }
std::optional<MeetingSegmentRecord::Source> segmentSourceFromRaw(std::string_view raw) { return valueOf(segmentSources, raw); }

std::string_view rawValue(MeetingNotesRecord::Status status) { return textOf(notesStatuses, status); }
std::optional<MeetingNotesRecord::Status> notesStatusFromRaw(std::string_view raw) { return valueOf(notesStatuses, raw); }

std::string_view rawValue(MeetingChatRecord::Role role) { return textOf(chatRoles, role); }
std::optional<MeetingChatRecord::Role> chatRoleFromRaw(std::string_view raw) { return valueOf(chatRoles, raw); }

} // namespace corvane
