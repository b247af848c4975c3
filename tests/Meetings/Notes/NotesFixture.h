#pragma once

#include "Base/ManualClock.h"
#include "Engine/Generation/CleanupError.h"
#include "Engine/Generation/LanguageModel.h"
#include "Base/Error.h"
#include "Meetings/Notes/NotesRunner.h"
#include "Meetings/Transcript/TranscriptText.h"
#include "Storage/AppDatabase.h"
#include "Storage/MeetingStore.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/RunLoop.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

//! A language model at the notes runner's seam: records every request and answers from a
//! script (a reply, or an error to throw), then with `fallback`.
class ScriptedModel final : public LanguageModel {
public:
    explicit ScriptedModel(CleanupProvider provider, std::string fallback = "## Summary\nNotes.")
        : provider_(provider), fallback_(std::move(fallback))
    {
    }

    CleanupProvider provider() const override { return provider_; }

    asio::awaitable<std::string> generate(GenerationRequest request) override
    {
        std::optional<std::string> reply;
        std::exception_ptr error;
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
            if (!script_.empty()) {
                auto [text, failure] = script_.front();
                script_.pop_front();
                reply = text;
                error = failure;
            }
        }
        if (error) {
            std::rethrow_exception(error);
        }
        co_return reply.value_or(fallback_);
    }

    void answer(std::string text) { script_.push_back({ std::move(text), nullptr }); }
    void fail(std::exception_ptr error) { script_.push_back({ {}, std::move(error) }); }

    std::vector<GenerationRequest> requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    CleanupProvider provider_;
    std::string fallback_;
    mutable std::mutex lock_;
    std::deque<std::pair<std::string, std::exception_ptr>> script_;
    std::vector<GenerationRequest> requests_;
};

//! Words enough for notes: `count` words in one "you" segment.
inline MeetingSegmentRecord wordsSegment(std::int64_t meetingID, int count, double start = 0,
                                         const std::string& word = "word")
{
    MeetingSegmentRecord s;
    s.meetingID = meetingID;
    s.source = MeetingSegmentRecord::Source::you;
    s.start = start;
    s.end = start + 1;
    for (int i = 0; i < count; ++i) {
        s.text += (i ? " " : "") + word;
    }
    return s;
}

//! Segments whose lines, joined by "\n", have exactly `total` characters, each line at most
//! `lineLength` (every line is words, so the transcript has plenty of them).
inline std::vector<MeetingSegmentRecord> transcriptOf(std::size_t total, std::size_t lineLength = 1000)
{
    std::vector<std::size_t> lengths;
    for (std::size_t remaining = total;;) {
        if (remaining <= lineLength) {
            lengths.push_back(remaining);
            break;
        }
        lengths.push_back(lineLength);
        remaining -= lineLength + 1;
    }
    // The last line needs room for its time and label.
    if (lengths.size() > 1 && lengths.back() < 60) {
        const auto moved = 60 - lengths.back();
        lengths[lengths.size() - 2] -= moved;
        lengths.back() += moved;
    }
    std::vector<MeetingSegmentRecord> segments;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        auto s = wordsSegment(0, 0, double(i) * 10);
        const auto prefix = TranscriptText::lines({ s }).front().size();
        for (std::size_t j = 0; j + prefix < lengths[i]; ++j) {
            s.text += j % 5 == 4 ? ' ' : 'w';
        }
        segments.push_back(s);
    }
    return segments;
}

//! The lines of `segments` joined as the model reads them.
inline std::string transcriptText(const std::vector<MeetingSegmentRecord>& segments)
{
    std::string text;
    for (const auto& line : TranscriptText::lines(segments)) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

//! A store in memory, a manual clock and a runner on this thread's loop, with the progress
//! it reports and the model and busy answers the test sets.
struct NotesRunnerHarness {
    asio::io_context io;
    std::shared_ptr<AppDatabase> db = AppDatabase::inMemory();
    MeetingStore store { db };
    ManualClock clock;
    std::function<NotesModelResolution()> resolve;
    bool busy = false;
    int busyAsked = 0;
    int modelAsked = 0;
    std::vector<std::pair<std::int64_t, std::optional<NotesProgress>>> progress;

    NotesRunnerDependencies deps()
    {
        NotesRunnerDependencies d { store };
        d.model = [this]() -> asio::awaitable<NotesModelResolution> {
            ++modelAsked;
            co_return resolve();
        };
        d.busy = [this]() -> asio::awaitable<bool> {
            ++busyAsked;
            co_return busy;
        };
        d.now = [this] { return clock.date(); };
        d.sleep = clock.sleeper();
        return d;
    }

    std::shared_ptr<NotesRunner> makeRunner()
    {
        return NotesRunner::make(deps(), [this](std::int64_t id, std::optional<NotesProgress> p) {
            progress.emplace_back(id, p);
        }, io.get_executor());
    }

    std::int64_t meeting(const std::vector<MeetingSegmentRecord>& segments)
    {
        const auto id = *store.create("Planning", clock.date(), true, {}).id;
        for (auto s : segments) {
            s.meetingID = id;
            store.insertSegment(s);
        }
        return id;
    }

    void await(asio::awaitable<void> op)
    {
        auto shared = std::make_shared<asio::awaitable<void>>(std::move(op));
        const auto outcome = runAwaitable<bool>(io, [shared]() -> asio::awaitable<bool> {
            co_await std::move(*shared);
            co_return true;
        });
        EXPECT_TRUE(outcome.value) << describe(outcome.error);
    }

    //! Runs the loop until the meeting's run reported its end.
    bool waitForEnd(std::int64_t id, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return runUntil(io, [&] { return ends(id) > 0; }, limit);
    }

    int ends(std::int64_t id) const
    {
        int count = 0;
        for (const auto& [meeting, p] : progress) {
            count += meeting == id && !p;
        }
        return count;
    }

    std::vector<NotesProgress> steps(std::int64_t id) const
    {
        std::vector<NotesProgress> found;
        for (const auto& [meeting, p] : progress) {
            if (meeting == id && p) {
                found.push_back(*p);
            }
        }
        return found;
    }
};

} // namespace corvane::test
