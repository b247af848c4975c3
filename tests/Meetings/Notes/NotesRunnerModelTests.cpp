#include "Engine/Generation/MLXCleanupModel.h"
#include "tests/Engine/Generation/CleanupModelFixture.h"
#include "tests/Engine/LLM/ReferenceModels.h"
#include "tests/Meetings/Notes/NotesFixture.h"
#include "tests/support/TempDir.h"
#include "tests/Meetings/Support/Segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

//! The real model with a smaller output budget: the small stand-in rambles on to any limit,
//! and 1,500 tokens on a shared two-core machine take minutes.
class TokenCapped final : public LanguageModel {
public:
    explicit TokenCapped(std::shared_ptr<MLXCleanupModel> model) : model_(std::move(model)) {}
    CleanupProvider provider() const override { return model_->provider(); }
    asio::awaitable<std::string> generate(GenerationRequest request) override
    {
        seen = request;
        request.maxTokens = std::min<std::int64_t>(request.maxTokens, 160);
        co_return co_await model_->generate(std::move(request));
    }
    GenerationRequest seen;

private:
    std::shared_ptr<MLXCleanupModel> model_;
};

} // namespace

TEST(NotesRunnerWithTheLocalModel, WritesNotesForAShortMeeting)
{
    // GIVEN the small 4-bit chat model standing in for the local notes model, and a short meeting
    test::TempDir dir;
    auto model = std::make_shared<MLXCleanupModel>("corvane-tests/smollm2", dir / "notes", 60s);
    test::installCopy(*model, test::referenceModel("smollm2"));
    test::NotesRunnerHarness h;
    auto capped = std::make_shared<TokenCapped>(model);
    h.resolve = [&] { return NotesModelResolution::ready(capped, "Qwen3 1.7B"); };
    const auto line = [](MeetingSegmentRecord::Source source, std::optional<std::int64_t> speaker, double start,
                         std::string text) { return test::segment(source, speaker, start, std::move(text), 4); };
    using Source = MeetingSegmentRecord::Source;
    const auto id = h.meeting({
        line(Source::you, std::nullopt, 1, "Thanks for joining. Today we need to pick a launch date for the new app."),
        line(Source::them, 1, 6, "I think the first of March works if testing finishes in February."),
        line(Source::them, 2, 12, "Testing needs two more weeks, so the first of March is tight but possible."),
        line(Source::you, std::nullopt, 18, "Then we decide on the first of March. Speaker 2 will finish testing by the twentieth."),
        line(Source::them, 1, 25, "Great, I will write the announcement next week."),
    });

    // WHEN its notes are written on the machine
    auto runner = h.makeRunner();
    h.await(runner->enqueue(id));
    ASSERT_TRUE(h.waitForEnd(id, 300s));

    // THEN they are stored as done by the local model
    const auto notes = h.store.notes(id);
    ASSERT_TRUE(notes);
    std::cout << "notes:\n" << notes->markdown.substr(0, 400) << "\n";
    EXPECT_EQ(notes->status, MeetingNotesRecord::Status::done) << notes->failure.value_or("");
    EXPECT_FALSE(notes->markdown.empty());
    EXPECT_EQ(notes->provider, "local");
    EXPECT_EQ(h.steps(id), (std::vector<NotesProgress> { { 1, 1 } }));
    EXPECT_EQ(capped->seen.maxTokens, 1500);
    EXPECT_NE(capped->seen.prompt.find("[00:12] Speaker 2: Testing needs two more weeks"), std::string::npos);
}
