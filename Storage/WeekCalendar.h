#pragma once

#include "Storage/Date.h"

#include <optional>
#include <string>

namespace corvane {

//! The calendar that decides where a week starts: the first weekday and the time zone in
//! which weeks begin at midnight (Gregorian).
struct WeekCalendar {
    //! 1 = Sunday, 2 = Monday, ... 7 = Saturday.
    int firstWeekday = 2;
    //! An IANA time-zone id such as "Europe/Berlin"; empty for the system's zone.
    std::string timeZone;

    //! The user's calendar: the first weekday of the current locale and the system's zone.
    static WeekCalendar current();

    //! The week that contains `date`: from midnight of its first day to midnight seven days
    //! later (end excluded). None when the calendar cannot compute it (e.g. an unknown
    //! weekday number).
    struct Interval {
        Date start;
        Date end;
    };
    std::optional<Interval> weekContaining(Date date) const;
};

} // namespace corvane
