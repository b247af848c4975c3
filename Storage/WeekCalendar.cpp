/*
 * Works out the week around a date with ICU, from a first weekday and a time zone. `current` takes
 * the first weekday from the default locale; `weekContaining` goes back to local midnight on that
 * weekday and returns it with the start of the following week. It gives no interval when the
 * weekday is out of range or ICU fails.
 */
#include "Storage/WeekCalendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

namespace corvane {

namespace {

std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& id)
{
    if (id.empty()) {
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

} // namespace

WeekCalendar WeekCalendar::current()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale::getDefault(), status));
    WeekCalendar result;
    if (U_SUCCESS(status)) {
        result.firstWeekday = int(calendar->getFirstDayOfWeek(status));
    }
    return result;
}

std::optional<WeekCalendar::Interval> WeekCalendar::weekContaining(Date date) const
{
    if (firstWeekday < 1 || firstWeekday > 7) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, hence the `release`.
    icu::GregorianCalendar calendar(zoneNamed(timeZone).release(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Rounding down, not towards zero, keeps a date before 1970 from slipping into the next
    // millisecond.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count();
    calendar.setTime(UDate(milliseconds), status);
    const int weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    // ICU counts from Sunday as 1 to Saturday as 7. With Monday (2) first, Wednesday goes back (4
    // - 2 + 7) % 7 = 2 days and Sunday (1 - 2 + 7) % 7 = 6; adding 7 keeps the remainder from
    // being negative.
    calendar.add(UCAL_DATE, -((weekday - firstWeekday + 7) % 7), status);
    const UDate start = calendar.getTime(status);
    // Adds calendar days rather than 168 hours, so the end is at local midnight even when the
    // clocks change during the week.
    calendar.add(UCAL_DATE, 7, status);
    const UDate end = calendar.getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    auto toDate = [](UDate value) {
        return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(std::int64_t(value))));
    };
    return Interval { toDate(start), toDate(end) };
}

} // namespace corvane
