/*
 * Builds calendar events and answers questions about lists of them without keeping any state: the
 * time is passed in as `now`, and the results are copies. make() sets up the title and people that
 * the list rules then rely on, such as an empty title meaning an untitled event. comingUp() also
 * needs ICU, through dayOf(), to tell whether two times share a local day. The remaining functions
 * work on plain text and names.
 */
#include "Meetings/Calendar/CalendarEvent.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace corvane {

namespace {

using std::chrono::seconds;

std::string_view trim(std::string_view text)
{
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

//! Host fragments of the video-call services, searched in this order.
constexpr std::array<std::string_view, 9> callLinks {
    "zoom.us/",        "zoomgov.com/",     "meet.google.com/", "teams.microsoft.com/", "teams.live.com/",
    "webex.com/",      "whereby.com/",     "facetime.apple.com/", "app.slack.com/huddle/",
};

//! The local day number of a time in the zone, for "same calendar day" tests.
std::optional<std::int64_t> dayOf(Date time, const std::string& timeZone)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone(timeZone.empty() ? icu::TimeZone::createDefault()
                                                         : icu::TimeZone::createTimeZone(timeZone.c_str()));
    // createInstance takes ownership of the zone, hence release().
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone.release(), status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    calendar->setTime(UDate(millis), status);
    // The Julian day is one running count that changes at local midnight, so plain equality works
    // across months and years.
    const auto julian = calendar->get(UCAL_JULIAN_DAY, status);
    return U_SUCCESS(status) ? std::optional<std::int64_t>(julian) : std::nullopt;
}

} // namespace

CalendarEvent CalendarEvent::make(std::string id, std::string_view title, Date start, Date end, bool isAllDay,
                                  const std::vector<std::string>& people, bool hasCallLink, bool isMine)
{
    CalendarEvent event { std::move(id), std::string(trim(title)), start, end, isAllDay, {}, hasCallLink, isMine };
    for (const auto& name : people) {
        // Names are compared exactly, so "Ann" and "ann" both stay. The linear search keeps the
        // input order, which a set would lose.
        if (std::find(event.people.begin(), event.people.end(), name) == event.people.end()) {
            event.people.push_back(name);
        }
    }
    return event;
}

std::optional<CalendarEvent> CalendarEvent::current(const std::vector<CalendarEvent>& events, Date now)
{
    const CalendarEvent* best = nullptr;
    Date::duration bestDistance {};
    for (const auto& event : events) {
        // An event that ends exactly at `now` no longer counts as running.
        if (event.isAllDay || !(event.end > now) || event.title.empty()) {
            continue;
        }
        // At 10:00 this admits starts from 09:30 to 10:10, both ends included.
        if (event.start < now - seconds(1800) || event.start > now + seconds(600)) {
            continue;
        }
        const auto distance = event.start > now ? event.start - now : now - event.start;
        // The distance ignores direction: a start 4 minutes ahead beats one 5 minutes ago. The
        // strict `<` is what leaves a tie with the event listed first.
        if (!best || distance < bestDistance) {
            best = &event;
            bestDistance = distance;
        }
    }
    return best ? std::optional(*best) : std::nullopt;
}

std::vector<CalendarEvent> CalendarEvent::comingUp(const std::vector<CalendarEvent>& events, Date now,
                                                   const std::string& timeZone)
{
    const auto today = dayOf(now, timeZone);
    std::vector<CalendarEvent> kept;
    for (const auto& event : events) {
        if (event.isAllDay || !event.isMine || event.title.empty() || (event.people.empty() && !event.hasCallLink)
            || !(event.end > now)) {
            continue;
        }
        // The first test keeps a meeting that began yesterday and runs past midnight. If today's
        // day number could not be found, only events that have already begun are kept.
        if (event.start <= now || (today && dayOf(event.start, timeZone) == today)) {
            kept.push_back(event);
        }
    }
    // Stability matters for the next loop: among events with equal start and title the one listed
    // first stays in front, and so is the one that survives.
    std::stable_sort(kept.begin(), kept.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
        return a.start != b.start ? a.start < b.start : a.title < b.title;
    });
    std::vector<CalendarEvent> unique;
    for (auto& event : kept) {
        const bool repeat = std::any_of(unique.begin(), unique.end(), [&](const CalendarEvent& other) {
            return other.start == event.start && other.title == event.title;
        });
        if (!repeat) {
            unique.push_back(std::move(event));
        }
    }
    return unique;
}

std::vector<CalendarEvent> CalendarEvent::dueReminders(const std::vector<CalendarEvent>& events, Date now,
                                                       std::optional<Date> recordingSince)
{
    std::vector<CalendarEvent> due;
    for (const auto& event : events) {
        // For a 10:00 start the window runs from 09:59:00 up to, but not including, 10:02:00.
        // Nothing is remembered between calls, so an event is returned by every call within its
        // window.
        if (now < event.start - seconds(60) || !(now < event.start + seconds(120))) {
            continue;
        }
        // For the same start, a recording begun at 09:50 or later silences the reminder, while one
        // running since 09:40 does not.
        if (recordingSince && !(*recordingSince < event.start - seconds(600))) {
            continue;
        }
        due.push_back(event);
    }
    return due;
}

bool CalendarEvent::containsCallLink(std::string_view text)
{
    // Only the text is folded, so the entries of callLinks must be lower case to be found. The
    // search is for a substring, so hosts with a subdomain in front match too.
    const auto folded = lower(text);
    return std::any_of(callLinks.begin(), callLinks.end(),
                       [&](std::string_view link) { return folded.find(link) != std::string::npos; });
}

std::string CalendarEvent::personName(std::string_view text)
{
    if (text.size() >= 7 && lower(text.substr(0, 7)) == "mailto:") {
        text.remove_prefix(7);
    }
    text = trim(text);
    // A space marks a full name, which is kept whole even if it contains "@".
    if (text.find(' ') != std::string_view::npos) {
        return std::string(text);
    }
    // "sam@host" gives "sam"; without an "@", find returns npos and the whole text is kept.
    return std::string(text.substr(0, text.find('@')));
}

std::optional<std::string> CalendarEvent::peopleSummary(const std::vector<std::string>& names)
{
    if (names.empty()) {
        return std::nullopt;
    }
    if (names.size() <= 3) {
        std::string joined = names.front();
        for (std::size_t i = 1; i < names.size(); ++i) {
            joined += ", " + names[i];
        }
        return joined;
    }
    // Reached from four names on, so the count is at least 2: five names give the first two "and 3
    // more".
    return names[0] + ", " + names[1] + " and " + std::to_string(names.size() - 2) + " more";
}

} // namespace corvane
