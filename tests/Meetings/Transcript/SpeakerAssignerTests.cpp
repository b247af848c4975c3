#include "Meetings/Transcript/SpeakerAssigner.h"

#include <gtest/gtest.h>

using namespace corvane;
using Source = MeetingSegmentRecord::Source;

namespace {

MeetingSegmentRecord line(Source source, std::optional<std::int64_t> speaker, double start, double end)
{
    MeetingSegmentRecord record;
    record.source = source;
    record.speaker = speaker;
    record.start = start;
    record.end = end;
    return record;
}

} // namespace

TEST(SpeakerAssigner, NumbersSpeakersByFirstAppearanceWithinAndAcrossCalls)
{
    // GIVEN ids 7 (at 3 s) and 4 (at 1 s) in one call
    SpeakerAssigner assigner;
    assigner.add({ { 7, 3, 4 }, { 4, 1, 2 } });
    EXPECT_EQ(assigner.numbers, (std::map<std::int64_t, std::int64_t> { { 4, 1 }, { 7, 2 } }));

    // WHEN a later call brings 9 and 7 again THEN 9 is new and 7 keeps its number
    assigner.add({ { 9, 5, 6 }, { 7, 6, 7 } });
    EXPECT_EQ(assigner.numbers, (std::map<std::int64_t, std::int64_t> { { 4, 1 }, { 7, 2 }, { 9, 3 } }));
    // every span stays, in the order received
    EXPECT_EQ(assigner.spans, (std::vector<SpeakerSpan> { { 7, 3, 4 }, { 4, 1, 2 }, { 9, 5, 6 }, { 7, 6, 7 } }));

    // an empty call changes nothing
    const auto before = assigner;
    assigner.add({});
    EXPECT_EQ(assigner.spans, before.spans);
    EXPECT_EQ(assigner.numbers, before.numbers);
}

TEST(SpeakerAssigner, SpeakerOfARange)
{
    // Diarizer id 5 is number 1 (it starts first), id 2 is number 2, id 3 (20-22 s) number 3.
    SpeakerAssigner assigner;
    assigner.add({ { 5, 0, 1.9 }, { 2, 1.9, 4 }, { 5, 10, 12 }, { 2, 12, 14 } });
    assigner.add({ { 3, 20, 22 } });

    struct Case {
        const char* name;
        double from, to, minOverlap;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases {
        { "no span touches the range", 30, 31, 0, std::nullopt },
        { "touching at one instant is no overlap", 22, 25, 0, std::nullopt },
        { "the speaker covering more of the range wins", 0, 4, 0.5, 2 }, // id 2: 2.1 s of 4
        { "covered for 1.9 s of a 4 s line", 12.1, 16.1, 0.5, std::nullopt },
        { "covered for exactly 2.0 s of a 4 s line", 12, 16, 0.5, 2 },
        { "the same 1.9 s at fraction 0", 12.1, 16.1, 0, 2 },
        { "any positive overlap decides at 0", 21.9, 40, 0, 3 },
        { "equal totals: the smaller diarizer id wins", 11, 13, 0, 2 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assigner.speaker(c.from, c.to, c.minOverlap), c.expected) << c.name;
    }
}

TEST(SpeakerAssigner, ChangePoints)
{
    struct Case {
        const char* name;
        std::vector<SpeakerSpan> spans;
        std::vector<double> expected;
    };
    const std::vector<Case> cases {
        { "no spans", {}, {} },
        { "one span", { { 1, 0, 10 } }, {} },
        { "short interjection ending 0.4 s after the run", { { 1, 0, 10 }, { 2, 9, 10.4 }, { 1, 10, 20 } }, {} },
        { "gap: middle of the gap", { { 1, 0, 10 }, { 2, 12, 15 } }, { 11 } },
        { "early start: middle of the overlap", { { 1, 0, 10 }, { 2, 8, 14 } }, { 9 } },
        { "span wholly inside the run is ignored", { { 1, 0, 10 }, { 2, 3, 5 }, { 1, 10, 12 } }, {} },
        { "unsorted input, back and forth", { { 1, 20, 30 }, { 2, 10, 19 }, { 1, 0, 9 } }, { 9.5, 19.5 } },
        { "same speaker extends the run", { { 1, 0, 5 }, { 1, 6, 10 }, { 2, 10, 11 } }, { 10 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerAssigner::changePoints(c.spans), c.expected) << c.name;
    }
}

TEST(SpeakerAssigner, CarriesNamesToTheFinalSpeakerOverlappedMost)
{
    // Final speaker 1 talks 0-100 s, final speaker 2 talks 100-200 s.
    const std::vector<MeetingSegmentRecord> final {
        line(Source::them, 1, 0, 100),
        line(Source::them, 2, 100, 200),
        line(Source::them, std::nullopt, 200, 300), // no speaker: takes no part
        line(Source::you, 3, 300, 400), // "you" lines take no part
    };
    // Live 1 and 2 both overlap final 1 for 30 s; live 3 overlaps it for 31 s.
    const std::vector<MeetingSegmentRecord> live {
        line(Source::them, 1, 0, 30),
        line(Source::them, 2, 30, 60),
        line(Source::them, 3, 60, 91),
        line(Source::them, 4, 110, 120), // only final 2
        line(Source::them, 5, 200, 300), // overlaps only a line without speaker
        line(Source::you, 6, 300, 400), // a "you" line
    };

    struct Case {
        const char* name;
        std::map<std::int64_t, std::string> names;
        std::map<std::int64_t, std::string> expected;
    };
    const std::vector<Case> cases {
        { "equal totals: the smaller live number keeps it", { { 1, "Ann" }, { 2, "Bo" } }, { { 1, "Ann" } } },
        { "a later live speaker with more overlap replaces it", { { 1, "Ann" }, { 2, "Bo" }, { 3, "Cy" } },
          { { 1, "Cy" } } },
        { "each name to its own final speaker", { { 1, "Ann" }, { 4, "Di" } }, { { 1, "Ann" }, { 2, "Di" } } },
        { "no overlap with a final speaker: the name is lost", { { 5, "Ed" }, { 6, "Flo" } }, {} },
        { "no names", {}, {} },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerAssigner::carryNames(c.names, live, final), c.expected) << c.name;
    }
}
