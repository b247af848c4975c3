#pragma once

#include "Storage/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

//! One entry of the dictation history: a dictation typed into another application, or an
//! audio file transcribed. One row of the table "dictation".
struct DictationRecord {
    //! Where the text came from; stored as the case name.
    enum class Source { dictation, file };

    std::optional<std::int64_t> id; //!< row id; absent until saved
    Date createdAt; //!< when the entry was made (stored to the millisecond)
    Source source = Source::dictation;
    std::optional<std::string> appBundleID; //!< the application that received the text
    std::optional<std::string> appName; //!< that application's display name
    std::string text; //!< the delivered text; what history search matches
    std::string originalText; //!< the text before the text pipeline changed it
    double durationSeconds = 0; //!< length of the audio
    std::int64_t wordCount = 0;
    std::string model; //!< the speech model that produced the text

    bool operator==(const DictationRecord&) const = default;
};

std::string_view rawValue(DictationRecord::Source source);
//! The source stored as `raw`; none for any other text.
std::optional<DictationRecord::Source> dictationSourceFromRaw(std::string_view raw);

} // namespace corvane
