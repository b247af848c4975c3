/*
 * Converts between `Date` and the fixed-width UTC text kept in the database. Both formatters first
 * round to a whole millisecond, in opposite directions, and share one printer; `parse` accepts
 * just that layout and checks each field's range before building a date.
 */
#include "Storage/Sqlite/StoredDate.h"

#include <charconv>
#include <cstdio>

namespace corvane::StoredDate {

namespace {

using namespace std::chrono;

std::string formatMilliseconds(sys_time<milliseconds> time)
{
    // Rounding down to the day keeps the time of day from going negative before 1970: one
    // millisecond before the epoch gives 1969-12-31 and 23:59:59.999.
    const auto day = floor<days>(time);
    const year_month_day date { day };
    const hh_mm_ss clock { time - day };
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()), int(clock.subseconds().count()));
    return text;
}

bool readNumber(std::string_view text, std::size_t offset, std::size_t width, int& value)
{
    const char* first = text.data() + offset;
    const char* last = first + width;
    // The digits are checked first because `from_chars` would accept a minus sign, reading "-1" as
    // a number. The caller must make sure that the field lies inside the text.
    for (const char* p = first; p != last; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return std::from_chars(first, last, value).ptr == last;
}

} // namespace

std::string format(Date date)
{
    return formatMilliseconds(floor<milliseconds>(date));
}

// An instant 12.3 ms into a second ends in .013 here and in .012 with `format`; a whole
// millisecond gives the same text in both.
std::string formatRoundingUp(Date date)
{
    return formatMilliseconds(ceil<milliseconds>(date));
}

std::optional<Date> parse(std::string_view text)
{
    // 0123456789012345678901
    // yyyy-MM-dd HH:mm:ss.SSS
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':' || text[19] != '.') {
        return std::nullopt;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    if (!readNumber(text, 0, 4, y) || !readNumber(text, 5, 2, mo) || !readNumber(text, 8, 2, d)
        || !readNumber(text, 11, 2, h) || !readNumber(text, 14, 2, mi) || !readNumber(text, 17, 2, s)
        || !readNumber(text, 20, 3, ms)) {
        return std::nullopt;
    }
    const year_month_day date { year(y), month(unsigned(mo)), day(unsigned(d)) };
    // Without `ok`, 2023-02-29 would quietly become 1 March in `sys_days`. A leap second, written
    // as 60, is rejected too.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const auto time = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
    return time_point_cast<Date::duration>(time);
}

} // namespace corvane::StoredDate
