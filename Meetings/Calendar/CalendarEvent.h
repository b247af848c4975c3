#pragma once

#include "Storage/Date.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

//! One calendar event as the meetings side sees it, and the pure rules over lists of them:
//! the event a meeting starting now belongs to, today's coming-up meetings, the reminders
//! due, call links, attendee names and a short summary of people.
struct CalendarEvent {
    std::string id; //!< the occurrence's identity, as the calendar reader forms it
    std::string title; //!< trimmed of white space at both ends
    Date start;
    Date end;
    bool isAllDay = false;
    std::vector<std::string> people; //!< attendee names, calendar order, each once
    bool hasCallLink = false; //!< the event's texts hold a video-call link
    bool isMine = false; //!< the user takes part

    //! Trims the title and keeps the first of repeated names.
    static CalendarEvent make(std::string id, std::string_view title, Date start, Date end, bool isAllDay,
                              const std::vector<std::string>& people, bool hasCallLink, bool isMine);

    bool operator==(const CalendarEvent&) const = default;

    //! The timed, titled event still running whose start lies from 1,800 s before to 600 s
    //! after `now` (both included), nearest to `now`; the earlier listed on a tie.
    static std::optional<CalendarEvent> current(const std::vector<CalendarEvent>& events, Date now);
    //! The user's timed, titled events with people or a call link that end after `now` and
    //! have begun or begin on `now`'s day in `timeZone` (an IANA id; empty for the default),
    //! by start then title, repeats of start and title dropped.
    static std::vector<CalendarEvent> comingUp(const std::vector<CalendarEvent>& events, Date now,
                                               const std::string& timeZone = {});
    //! Events from 60 s before to 120 s (exclusive) after their start, unless a recording
    //! began at or after 600 s before the start.
    static std::vector<CalendarEvent> dueReminders(const std::vector<CalendarEvent>& events, Date now,
                                                   std::optional<Date> recordingSince);
    //! Whether the text holds a known call service's address fragment (any letter case).
    static bool containsCallLink(std::string_view text);
    //! An attendee's display name from the calendar's text for it.
    static std::string personName(std::string_view text);
    //! "A, B, C"; from four names "A, B and N more"; none for no names.
    static std::optional<std::string> peopleSummary(const std::vector<std::string>& names);
};

} // namespace corvane
