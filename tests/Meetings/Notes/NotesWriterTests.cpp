/*
 * Drives NotesWriter::write with a scripted model and checks the requests it sends, the progress
 * it reports and the text or error it returns. The helper write() runs one call to its end on its
 * own io_context, and the tests then read the requests back from the model. Answers and failures
 * are queued on the model beforehand and used up in request order. Together the tests pin the
 * sizes at which a transcript is refused, sent whole, or split into parts and merged.
 */
#include "Meetings/Notes/NotesWriter.h"
#include "Meetings/Transcript/TranscriptText.h"
#include "tests/Meetings/Notes/NotesFixture.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::ScriptedModel;

namespace {

// What one call produced: its text or error, and the progress steps in the order they were
// reported.
struct Written {
    test::Awaited<std::string> outcome;
    std::vector<NotesProgress> progress;
};

// The callback shares ownership of the progress list, so it stays valid for as long as the writer
// keeps the callback. The list is copied out once the run is over.
Written write(std::vector<MeetingSegmentRecord> segments, std::shared_ptr<ScriptedModel> model)
{
    asio::io_context io;
    auto progress = std::make_shared<std::vector<NotesProgress>>();
    auto outcome = test::runAwaitable<std::string>(io, [segments, model, progress] {
        return NotesWriter::write(segments, model, [progress](NotesProgress p) { progress->push_back(p); });
    });
    return { outcome, *progress };
}

} // namespace

TEST(NotesWriter, TooFewWordsGetNoRequest)
{
    auto model = std::make_shared<ScriptedModel>(CleanupProvider::local);
    // 20 + 19 = 39 words, one short of the forty that are enough below. The fixed text comes back
    // as a normal value, not as an error.
    const auto few = write({ test::wordsSegment(0, 20), test::wordsSegment(0, 19, 5) }, model);
    ASSERT_TRUE(few.outcome.value) << describe(few.outcome.error);
    EXPECT_EQ(few.outcome.value, NotesWriter::tooLittleText);
    EXPECT_EQ(*few.outcome.value, "Too little was said to write notes.");
    EXPECT_TRUE(few.progress.empty());
    EXPECT_TRUE(model->requests().empty());

    // Forty words make one request with the single-pass prompt.
    model->answer("## Summary\nAs it came  \n");
    const auto enough = write({ test::wordsSegment(0, 40) }, model);
    // The two spaces and the newline at the end survive: a single-pass reply is returned
    // untrimmed.
    EXPECT_EQ(enough.outcome.value, "## Summary\nAs it came  \n");
    EXPECT_EQ(enough.progress, (std::vector<NotesProgress> { { 1, 1 } }));
    const auto requests = model->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.system, NotesWriter::singlePassPrompt());
    EXPECT_EQ(sent.prompt, "Transcript:\n" + test::transcriptText({ test::wordsSegment(0, 40) }));
    EXPECT_EQ(sent.maxTokens, 1500);
    EXPECT_EQ(sent.effort, Effort::medium);
    EXPECT_FLOAT_EQ(sent.temperature, 0.7F);
    EXPECT_EQ(sent.timeout, Duration(300s));
}

TEST(NotesWriter, PromptsShareTheirRulesAndDifferInTaskAndForm)
{
    const auto paragraphs = [](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t from = 0;
        // Cuts at blank lines. The text after the last blank line is added once the loop ends, so
        // a text without one gives a single paragraph.
        for (auto at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", from)) {
            parts.push_back(text.substr(from, at - from));
            from = at + 2;
        }
        parts.push_back(text.substr(from));
        return parts;
    };
    const auto single = paragraphs(NotesWriter::singlePassPrompt());
    const auto part = paragraphs(NotesWriter::partPrompt());
    const auto merge = paragraphs(NotesWriter::mergePrompt());
    ASSERT_EQ(single.size(), 4u);
    ASSERT_EQ(part.size(), 4u);
    ASSERT_EQ(merge.size(), 4u);
    EXPECT_EQ(single[0], R"(You write meeting notes from a transcript. Each line is "[time] Speaker: text".)");
    EXPECT_EQ(merge[0], "You write meeting notes from notes taken on each part of one meeting, given in order.");
    // Paragraphs 1 and 2 are the shared rules, so a change of wording has to be made in all three
    // prompts. Paragraph 3 is the form of the reply, which the single pass and the merge share
    // because both write the final notes.
    for (std::size_t i : { 1u, 2u }) {
        EXPECT_EQ(single[i], part[i]);
        EXPECT_EQ(single[i], merge[i]);
    }
    EXPECT_EQ(single[3], merge[3]);
    EXPECT_EQ(std::count(single[3].begin(), single[3].end(), '\n'), 8);
    EXPECT_EQ(single[3].substr(single[3].rfind('\n') + 1),
              R"("- **Owner:** what they will do" bullets, with the owner's label, or "Unassigned" if unclear. Leave this section out if there are none.)");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(part[3].rfind(R"(Reply with "- " bullets only, at most 12:)", 0), 0u);
}

TEST(NotesWriter, TheLocalBudgetSplitsLongTranscriptsIntoPartsAndMerges)
{
    // GIVEN exactly 24,000 characters: one request
    auto model = std::make_shared<ScriptedModel>(CleanupProvider::local);
    const auto fits = test::transcriptOf(24000);
    ASSERT_EQ(TranscriptText::characterCount(test::transcriptText(fits)), 24000);
    EXPECT_EQ(write(fits, model).progress, (std::vector<NotesProgress> { { 1, 1 } }));
    EXPECT_EQ(model->requests().size(), 1u);

    // WHEN 24,001 characters are written, each part answered in its own words
    model = std::make_shared<ScriptedModel>(CleanupProvider::local);
    model->answer("- first");
    model->answer("- second");
    model->answer("## Summary\nMerged.");
    const auto longer = test::transcriptOf(24001);
    const auto written = write(longer, model);

    // THEN two parts of at most 16,000 characters that give the transcript back, then the
    // merge request with the part notes in order
    EXPECT_EQ(written.outcome.value, "## Summary\nMerged.");
    // The total counts the merge as a step: 2 parts + 1 merge = 3.
    EXPECT_EQ(written.progress, (std::vector<NotesProgress> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    const auto requests = model->requests();
    ASSERT_EQ(requests.size(), 3u);
    std::string rejoined;
    for (int i = 0; i < 2; ++i) {
        const auto header = "Part " + std::to_string(i + 1) + " of 2 of the transcript:\n";
        ASSERT_EQ(requests[std::size_t(i)].prompt.rfind(header, 0), 0u);
        const auto text = requests[std::size_t(i)].prompt.substr(header.size());
        EXPECT_LE(TranscriptText::characterCount(text), 16000);
        // The newline between two parts is in neither prompt, so it is put back here. The
        // comparison after the loop then shows that no line was lost or repeated.
        rejoined += (i ? "\n" : "") + text;
        EXPECT_EQ(requests[std::size_t(i)].system, NotesWriter::partPrompt());
        EXPECT_EQ(requests[std::size_t(i)].maxTokens, 600);
    }
    EXPECT_EQ(rejoined, test::transcriptText(longer));
    EXPECT_EQ(requests[2].system, NotesWriter::mergePrompt());
    EXPECT_EQ(requests[2].prompt, "Notes on each part, in order:\n\nPart 1:\n- first\n\nPart 2:\n- second");
    EXPECT_EQ(requests[2].maxTokens, 1500);
    EXPECT_EQ(requests[2].timeout, Duration(300s));
}

TEST(NotesWriter, OneLineLongerThanAPartIsAPartOfItsOwn)
{
    auto model = std::make_shared<ScriptedModel>(CleanupProvider::local, "- notes");
    // One line of 24,500 characters is over the limit for a single request and also over the
    // 16,000 of a part. It is still sent whole, and a lone part is still followed by a merge,
    // hence the total of 2.
    const auto segments = test::transcriptOf(24500, 24500);
    ASSERT_EQ(segments.size(), 1u);
    const auto written = write(segments, model);
    EXPECT_EQ(written.progress, (std::vector<NotesProgress> { { 1, 2 }, { 2, 2 } }));
    ASSERT_EQ(model->requests().size(), 2u);
    EXPECT_EQ(model->requests()[0].prompt, "Part 1 of 1 of the transcript:\n" + test::transcriptText(segments));
    EXPECT_EQ(model->requests()[1].prompt, "Notes on each part, in order:\n\nPart 1:\n- notes");
}

TEST(NotesWriter, AFailedPartEndsTheWritingWithItsError)
{
    // GIVEN three parts, the second of which fails
    auto model = std::make_shared<ScriptedModel>(CleanupProvider::local);
    model->answer("- one");
    model->fail(std::make_exception_ptr(CleanupError::timedOut()));
    // 40,000 characters need at least three parts of 16,000, so the total is 3 + 1 = 4. Step 2
    // shows up in the progress although its request fails, so a step is reported without waiting
    // for a good reply.
    const auto written = write(test::transcriptOf(40000), model);
    // THEN no merge request goes out and the error reaches the caller unchanged
    EXPECT_EQ(written.outcome.errorAs<CleanupError>(), CleanupError::timedOut());
    EXPECT_EQ(written.progress, (std::vector<NotesProgress> { { 1, 4 }, { 2, 4 } }));
    EXPECT_EQ(model->requests().size(), 2u);
}

TEST(NotesWriter, CloudModelsGetTheLargerBudgetAndShorterTimeout)
{
    auto model = std::make_shared<ScriptedModel>(CleanupProvider::claude);
    // 30,000 characters would be split under the local limit of 24,000.
    const auto written = write(test::transcriptOf(30000), model);
    EXPECT_EQ(written.progress, (std::vector<NotesProgress> { { 1, 1 } }));
    ASSERT_EQ(model->requests().size(), 1u);
    EXPECT_EQ(model->requests()[0].timeout, Duration(120s));
}
