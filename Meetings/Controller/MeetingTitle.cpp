/*
 * Builds a meeting's default title by asking ICU how the locale arranges a fixed set of date and
 * time fields and formatting the start time that way.
 */
#include "Meetings/Controller/MeetingController.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

namespace corvane {

std::string MeetingController::defaultTitle(Date time, const std::string& locale, const std::string& timeZone)
{
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    // Abbreviated month, day, the locale's hour (with AM/PM where it uses one), minute.
    const auto pattern = U_SUCCESS(status) ? generator->getBestPattern(icu::UnicodeString("MMMdjmm"), status)
                                           : icu::UnicodeString();
    icu::SimpleDateFormat format(U_SUCCESS(status) ? pattern : icu::UnicodeString("MMM d, HH:mm"), where, status);
    if (!timeZone.empty()) {
        // The format takes ownership of the zone, so nothing here frees it. ICU answers an id it
        // does not know with a zone that behaves as GMT, not with an error.
        format.adoptTimeZone(icu::TimeZone::createTimeZone(timeZone.c_str()));
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(UDate(millis), text);
    std::string out;
    // toUTF8String appends to its argument, so `out` has to start empty.
    text.toUTF8String(out);
    return "Meeting, " + out;
}

} // namespace corvane
