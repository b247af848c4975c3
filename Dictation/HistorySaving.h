#pragma once

#include "Storage/Date.h"
#include "Storage/HistoryRetention.h"
#include "Storage/Records/DictationRecord.h"

#include <asio/awaitable.hpp>

namespace corvane {

//! The history operations dictation needs. Either may throw the store's error.
class HistorySaving {
public:
    virtual ~HistorySaving() = default;
    //! Inserts `record` (its id absent).
    virtual asio::awaitable<void> save(DictationRecord record) = 0;
    //! Deletes what `retention` no longer keeps at `now`.
    virtual asio::awaitable<void> prune(HistoryRetention retention, Date now) = 0;
};

} // namespace corvane
