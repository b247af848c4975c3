/*
 * Decides from repeated snapshots of the call apps in use when to ask the user to start or end a
 * recording, and when to take such a question back. update() carries its state in members: `seen`
 * holds when each app was first and last sighted, `active` the apps that count as in a call, and
 * the asked flags which question is open. The numbered steps depend on their order, since joining
 * and leaving read what the sighting steps have just written.
 */
#include "Meetings/Calls/CallDetector.h"

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

double secondsBetween(Date later, Date earlier)
{
    return std::chrono::duration<double>(later - earlier).count();
}

} // namespace

std::vector<CallDetector::Event> CallDetector::update(const std::set<std::string>& apps,
                                                      std::optional<std::int64_t> meeting, Date now)
{
    std::vector<Event> events;
    const auto isActive = [&](const std::string& name) {
        return std::find(active.begin(), active.end(), name) != active.end();
    };

    // 1. The meeting appeared, went away or changed.
    if (meeting != wasMeeting) {
        // A meeting that begins answers the open question to record. When one ends, an app that is
        // still active brings no new question, because step 5 asks only when an app joins.
        if (!wasMeeting && meeting) {
            if (askedToRecord) {
                events.push_back({ Event::Kind::withdrawAskToRecord, {} });
            }
            askedToRecord = false;
        } else {
            if (askedToEnd) {
                events.push_back({ Event::Kind::withdrawAskToEnd, {} });
            }
            if (meeting) {
                askedToRecord = false;
            }
        }
        askedToEnd = false;
        endPending.reset();
        wasMeeting = meeting;
    }

    // 2. Sightings; 3. forgetting.
    for (const auto& name : apps) {
        const auto found = seen.find(name);
        // The right side is evaluated before seen[name] inserts anything, so a known app keeps its
        // first sighting and a new one starts at `now`.
        seen[name] = { found != seen.end() ? found->second.since : now, now };
    }
    for (auto it = seen.begin(); it != seen.end();) {
        // Only active apps enjoy the grace period. One that is still settling is forgotten at its
        // first absence and must start its settling time again.
        const bool gone = !apps.contains(it->first)
            && (!isActive(it->first) || secondsBetween(now, it->second.last) >= grace);
        it = gone ? seen.erase(it) : std::next(it);
    }

    // 4. Leaving.
    const auto activeBefore = active.size();
    std::vector<std::string> left;
    // An active app leaves exactly when step 3 has forgotten it, so every name left in `active`
    // has an entry in `seen`.
    std::erase_if(active, [&](const std::string& name) {
        if (seen.contains(name)) {
            return false;
        }
        left.push_back(name);
        return true;
    });

    // 5. Joining, in name order (the set is ordered).
    for (const auto& name : apps) {
        // seen.at cannot throw, as step 2 entered every name in `apps`.
        if (isActive(name) || secondsBetween(now, seen.at(name).since) < settle) {
            continue;
        }
        active.push_back(name);
        if (!meeting) {
            // The flag limits this to one open question: a second app that joins becomes active
            // but asks nothing.
            if (!askedToRecord) {
                askedToRecord = true;
                events.push_back({ Event::Kind::askToRecord, name });
            }
        } else if (askedToEnd) {
            askedToEnd = false;
            events.push_back({ Event::Kind::withdrawAskToEnd, {} });
        }
    }

    // 6. The call ended.
    if (activeBefore > 0 && active.empty() && !left.empty()) {
        if (!meeting) {
            if (askedToRecord) {
                askedToRecord = false;
                events.push_back({ Event::Kind::withdrawAskToRecord, {} });
            }
        } else {
            endPending = left.back();
        }
    }

    // 7. Ask to end once no call application uses the microphone at all.
    if (endPending) {
        // endPending can outlast several updates: an app that is present but not yet settled
        // delays the question, cancels it by becoming active, or lets it through by vanishing.
        if (!active.empty()) {
            endPending.reset();
        } else if (apps.empty()) {
            events.push_back({ Event::Kind::askToEnd, *endPending });
            endPending.reset();
            askedToEnd = true;
        }
    }
    return events;
}

} // namespace corvane
