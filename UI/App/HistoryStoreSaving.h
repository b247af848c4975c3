#pragma once

#include "Dictation/HistorySaving.h"
#include "Storage/HistoryStore.h"

#include <memory>

namespace corvane {

//! Dictation's history seam over the store: one database write per call, on the caller's
//! executor (the writes are small single-row statements).
class HistoryStoreSaving final : public HistorySaving {
public:
    explicit HistoryStoreSaving(const HistoryStore& store) : store_(store) {}

    asio::awaitable<void> save(DictationRecord record) override
    {
        store_.save(record);
        co_return;
    }
    asio::awaitable<void> prune(HistoryRetention retention, Date now) override
    {
        store_.prune(retention, now);
        co_return;
    }

private:
    const HistoryStore& store_;
};

} // namespace corvane
