#pragma once

#include "Storage/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

//! Decides from the call applications using the microphone when to offer recording a
//! meeting and when to offer ending one. Pure: the caller steps it with the time.
struct CallDetector {
    struct Event {
        enum class Kind { askToRecord, askToEnd, withdrawAskToRecord, withdrawAskToEnd };
        Kind kind;
        std::string app; //!< for the two asks
        bool operator==(const Event&) const = default;
    };

    struct Sighting {
        Date since; //!< start of the current unbroken run of sightings
        Date last; //!< the latest sighting
    };

    double settle = 3.0; //!< seconds of use before an application counts as in a call
    double grace = 5.0; //!< seconds an application in a call may go unseen
    std::map<std::string, Sighting> seen;
    std::vector<std::string> active; //!< applications in a call, in joining order
    std::optional<std::int64_t> wasMeeting;
    bool askedToRecord = false;
    bool askedToEnd = false;
    std::optional<std::string> endPending; //!< the call that ended while a meeting records

    //! One poll: the names now using the microphone, the recording meeting, the time.
    std::vector<Event> update(const std::set<std::string>& apps, std::optional<std::int64_t> meeting, Date now);
};

} // namespace corvane
