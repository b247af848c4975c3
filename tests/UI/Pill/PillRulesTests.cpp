/*
 * Checks the calculations behind the pill with fixed inputs and expected results, without making
 * an application or a window. Placement is tested in both directions: a drop point becomes an
 * anchor of fractions, and an anchor becomes a frame. The bar tests go from pooled bands through
 * the taper to target heights, and then to the springs that move towards such targets over time.
 * Card texts, time texts, the preview spectrum and the theme colours have their own tests. The
 * last colour test changes appearance settings held by Theme itself, so its order of calls
 * matters.
 */
#include "UI/Kit/Theme.h"
#include "UI/Pill/CardCopy.h"
#include "UI/Pill/PillFormat.h"
#include "UI/Pill/PillPlacement.h"
#include "UI/Pill/PillSpectrum.h"
#include "UI/Pill/VoiceBars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {
// The origin is not tested here; the width is what gives the default x: (1440 - 234) / 2 = 603.
const QRectF screen1440(0, 0, 1440, 875);
}

TEST(PillPlacement, FramesFromTheAnchorClampedIntoTheVisibleFrame)
{
    // An anchor holds fractions of the visible frame and marks the middle of the pill's bottom
    // edge, with y growing upwards. So 0.25 of 800 is 200, less half the width of 100 gives x =
    // 150, and 0.5 of 600 puts the bottom edge at 300. No anchor means the default place.
    struct Case {
        std::optional<PillAnchor> anchor;
        QSizeF size;
        QRectF visible;
        QRectF expected;
    };
    const std::vector<Case> cases {
        // The default: bottom centre, 24 above the bottom.
        { std::nullopt, { 234, 62 }, screen1440, { 603, 24, 234, 62 } },
        // Fractions of a large screen keep their meaning on a small one.
        { PillAnchor { 0.25, 0.5 }, { 100, 40 }, { 0, 0, 800, 600 }, { 150, 300, 100, 40 } },
        // Anchors outside the frame are clamped back in.
        { PillAnchor { -1.0, -1.0 }, { 100, 40 }, { 10, 20, 800, 600 }, { 10, 20, 100, 40 } },
        { PillAnchor { 2.0, 2.0 }, { 100, 40 }, { 10, 20, 800, 600 }, { 710, 580, 100, 40 } },
        // Wider than the frame: the right edge wins.
        { std::nullopt, { 900, 40 }, { 0, 0, 800, 600 }, { -100, 24, 900, 40 } },
    };
    for (const auto& c : cases) {
        // Clamping keeps the whole pill inside, not just its anchor: with x = 2.0 the furthest
        // left edge is 10 + 800 - 100 = 710. For the pill of 900 in a frame of 800, the right-hand
        // limit 800 - 900 = -100 beats the left-hand limit 0.
        EXPECT_EQ(PillPlacement::frame(c.anchor, c.size, c.visible), c.expected)
            << c.size.width() << "x" << c.size.height();
    }
}

TEST(PillPlacement, DropsSnapToTheCentreLineAndTheDefaultHeight)
{
    // The frame starts away from 0,0, so a calculation that forgets to take off the origin gives
    // wrong fractions here.
    const QRectF v(100, 50, 1000, 800);
    const double cx = v.x() + 500, by = v.y() + 24;
    // Within 24 of both: the default, nothing stored.
    EXPECT_FALSE(PillPlacement::anchor({ cx + 23, by + 23 }, v));
    // 24 away horizontally: only the height snaps.
    const auto a = PillPlacement::anchor({ cx + 24, v.y() + 24 }, v);
    // Stops the test when nothing is stored, because the next lines read through the optional.
    ASSERT_TRUE(a);
    // The snapping distance excludes 24 itself: 23 away snapped above, while 24 away keeps its
    // place, (624 - 100) / 1000 = 0.524.
    EXPECT_DOUBLE_EQ(a->x, 524.0 / 1000);
    EXPECT_DOUBLE_EQ(a->y, 24.0 / 800);
    // Only the centre snaps, at any height.
    const auto b = PillPlacement::anchor({ cx - 10, v.y() + 400 }, v);
    ASSERT_TRUE(b);
    // Without the snap the drop at 590 would give 0.49.
    EXPECT_DOUBLE_EQ(b->x, 0.5);
    EXPECT_DOUBLE_EQ(b->y, 0.5);
    // A drop outside the frame gives fractions outside 0…1, clamped again when framed.
    const auto c = PillPlacement::anchor({ v.x() - 100, v.y() + 900 }, v);
    ASSERT_TRUE(c);
    // The drop gives -100 / 1000 = -0.1 across and 900 / 800 = 1.125 up. They are kept as they
    // are, so frame has to do the clamping.
    EXPECT_LT(c->x, 0);
    EXPECT_GT(c->y, 1);
    const auto f = PillPlacement::frame(c, { 200, 50 }, v);
    // The clamped frame is 100, 800, 200 x 50. It touches the left and top limits of v, and QRectF
    // counts touching edges as contained.
    EXPECT_TRUE(v.contains(f));
}

TEST(PillFormat, ElapsedIsMinutesAndTwoDigitSeconds)
{
    // Seconds are cut off, not rounded, so 65.9 stays at 1:05. Minutes run on past an hour: 3725 =
    // 62 * 60 + 5. Negative, NaN and infinite times all read 0:00; the last two need catching
    // before any conversion to an integer, which C++ leaves undefined for them.
    const std::vector<std::pair<double, const char*>> cases {
        { 0, "0:00" }, { 65.9, "1:05" }, { 600, "10:00" }, { 3725, "62:05" }, { 59.99, "0:59" }, { -3, "0:00" },
        { std::numeric_limits<double>::quiet_NaN(), "0:00" }, { std::numeric_limits<double>::infinity(), "0:00" },
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(PillFormat::elapsed(seconds).toStdString(), text) << seconds;
    }
}

TEST(CardCopy, EveryCardHasItsTitleAndActionAndOnlyActionsTakeTheMouse)
{
    using K = DictationCard::Kind;
    // A null action stands for a card without a button.
    struct Case {
        DictationCard card;
        const char* title;
        const char* action;
    };
    const std::vector<Case> cases {
        { DictationCard::keyRejected(CleanupProvider::openAI), "OpenAI key rejected", "Settings" },
        { DictationCard::keyRejected(CleanupProvider::claude), "Claude key rejected", "Settings" },
        { DictationCard::keyRejected(CleanupProvider::local), "Claude key rejected", "Settings" },
        { DictationCard::of(K::noSpeech), "We couldn't hear you", "Sound settings" },
        { DictationCard::of(K::modelNotReady), "Speech model not ready", "Models" },
        { DictationCard::of(K::timedOut), "Transcription timed out", nullptr },
        { DictationCard::of(K::copied), "Copied, press Ctrl+V", nullptr },
        { DictationCard::of(K::cleanupUnavailable), "AI cleanup couldn't load. It's off until you restart Corvane.", nullptr },
        { DictationCard::of(K::microphoneUnavailable), "Microphone unavailable", "Sound settings" },
        { DictationCard::of(K::stoppedAtLimit), "Stopped at 30 minutes. Copied, press Ctrl+V", nullptr },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CardCopy::title(c.card).toStdString(), c.title);
        const auto action = CardCopy::action(c.card);
        EXPECT_EQ(action.has_value(), c.action != nullptr) << c.title;
        // A mismatch is already reported above, so this guard only keeps the comparison from
        // reading an empty optional or a null pointer.
        if (action && c.action) {
            EXPECT_EQ(action->toStdString(), c.action);
        }
        // hasAction is asked separately from action, so a card that gets an action in only one of
        // them fails here.
        EXPECT_EQ(CardCopy::hasAction(c.card), c.action != nullptr);
    }
}

// The expected values fit slices that run from i * bands / bars up to, but not including, (i + 1)
// * bands / bars in whole numbers. For 2 bands and 4 bars these are 0-0, 0-1, 1-1 and 1-2, so bars
// 0 and 2 are empty.
TEST(VoiceBars, PoolingTakesTheLoudestBandOfEachSlice)
{
    std::vector<float> bands(98);
    for (int i = 0; i < 98; ++i) {
        // Levels rise with the index, so the loudest band of a slice is its last one and the
        // expected value is easy to state.
        bands[std::size_t(i)] = float(i) / 100.0f;
    }
    const auto one = VoiceBars::barLevels(bands, 98);
    // With one band per bar the levels pass through unchanged.
    EXPECT_EQ(one, bands);
    const auto seven = VoiceBars::barLevels(bands, 14);
    ASSERT_EQ(seven.size(), 14u);
    for (int i = 0; i < 14; ++i) {
        // Each of the 14 bars covers 98 / 14 = 7 bands: bar 0 takes band 6 (0.06) and bar 13 takes
        // band 97 (0.97).
        EXPECT_FLOAT_EQ(seven[std::size_t(i)], float(i * 7 + 6) / 100.0f);
    }
    // No bands at all still gives one level per bar, so callers can index by bar.
    EXPECT_EQ(VoiceBars::barLevels({}, 14), std::vector<float>(14, 0.0f));
    // More bars than bands: empty slices get 0.
    EXPECT_EQ(VoiceBars::barLevels({ 0.5f, 0.7f }, 4), (std::vector<float> { 0, 0.5f, 0, 0.7f }));
}

TEST(VoiceBars, TaperFallsToZeroAtTheEndsAndKeepsTheMiddle)
{
    // The taper is a raised cosine over the first and last fifth of the index range: 0.2 * 97 =
    // 19.4 for 98 bars and 0.2 * 13 = 2.6 for 14. The distance counts from the nearer end, so bars
    // 0 and 97 both give 0.
    EXPECT_DOUBLE_EQ(VoiceBars::taper(0, 98), 0.0);
    EXPECT_DOUBLE_EQ(VoiceBars::taper(97, 98), 0.0);
    EXPECT_DOUBLE_EQ(VoiceBars::taper(49, 98), 1.0);
    EXPECT_DOUBLE_EQ(VoiceBars::taper(20, 98), 1.0);          // 20 ≥ 19.4
    // Bar 10 is just past halfway up the slope, at about 0.524.
    EXPECT_NEAR(VoiceBars::taper(10, 98), 0.5 - 0.5 * std::cos(M_PI * 10 / 19.4), 1e-12);
    EXPECT_NEAR(VoiceBars::taper(1, 14), 0.5 - 0.5 * std::cos(M_PI / 2.6), 1e-12);
    // 3 is beyond 2.6, so this bar is already at full height.
    EXPECT_DOUBLE_EQ(VoiceBars::taper(3, 14), 1.0);
}

TEST(VoiceBars, TargetsFromBandsStayBetweenTwoAndTheMaximum)
{
    // The two values are the number of bars and the greatest height. Both expected widths follow
    // from bars 2 wide with gaps of 2: 98 * 4 - 2 = 390 and 14 * 4 - 2 = 54.
    const BarLayout standard { 98, 50 };
    EXPECT_EQ(standard.width(), 390);
    EXPECT_EQ((BarLayout { 14, 16 }).width(), 54);
    // An empty list means silence and gives flat bars of 2. It is not the same as nullopt, which
    // asks for the waiting wave below.
    const auto silent = VoiceBars::targets(std::vector<float> {}, standard, 0);
    EXPECT_EQ(silent, std::vector<double>(98, 2.0));
    std::vector<float> loud(98, 5.0f);
    // Bars 40 and 41 lie in the untapered middle, so their height of 2 can only come from the bad
    // level being treated as 0.
    loud[40] = -1.0f;
    loud[41] = std::numeric_limits<float>::quiet_NaN();
    const auto t = VoiceBars::targets(loud, standard, 0);
    EXPECT_DOUBLE_EQ(t[0], 2.0);
    EXPECT_DOUBLE_EQ(t[97], 2.0);
    // A level of 5 counts as 1, which gives 2 + 48 * 1 = 50, the maximum.
    EXPECT_DOUBLE_EQ(t[49], 50.0);
    EXPECT_DOUBLE_EQ(t[40], 2.0);
    EXPECT_DOUBLE_EQ(t[41], 2.0);
    // The waiting wave: between 12 % and 64 % of the usable height before the taper.
    const auto wave = VoiceBars::targets(std::nullopt, standard, 0.25);
    // Bars 20 to 77 are the ones the taper leaves alone: bar 77 is 20 from the end, bar 78 only
    // 19, which is less than 19.4.
    for (int i = 20; i < 78; ++i) {
        // The usable height is 50 - 2 = 48, so the wave stays between 7.76 and 32.72.
        EXPECT_GE(wave[std::size_t(i)], 0.12 * 48 + 2 - 1e-9);
        EXPECT_LE(wave[std::size_t(i)], 0.64 * 48 + 2 + 1e-9);
    }
    // Bar 0 at t = 0.25: s = 1.
    const auto atQuarter = VoiceBars::targets(std::nullopt, BarLayout { 14, 16 }, 0.25);
    // The taper is 0 at the first bar, so the wave cannot lift it above 2.
    EXPECT_DOUBLE_EQ(atQuarter[0], 2.0);
}

TEST(VoiceBars, SpringsSnapFirstThenStepAtSixtyHertzWithTheirOvershoot)
{
    Springs springs;
    // The first call has no earlier heights to move from, so it takes the targets as they are.
    EXPECT_EQ(springs.advance({ 10, 10 }, 100.0, false), (std::vector<double> { 10, 10 }));
    // A jump to 20: about 26 % overshoot some 9 steps later, then it settles.
    double peak = 0;
    int peakStep = 0;
    for (int step = 1; step <= 60; ++step) {
        // The extra half step keeps each time midway between two step boundaries, so rounding
        // cannot make a call run no step or two.
        const auto& h = springs.advance({ 20, 20 }, 100.0 + (step + 0.5) / 60.0, false);
        if (h[0] > peak) {
            peak = h[0];
            peakStep = step;
        }
    }
    // The overshoot is measured as a share of the jump of 10, so the peak is near 22.6.
    EXPECT_NEAR((peak - 20) / 10, 0.26, 0.01);
    EXPECT_NEAR(peakStep, 9, 1);
    EXPECT_NEAR(springs.heights()[0], 20, 0.2);
    // A long pause counts as 0.1 s at most: 6 steps, not hundreds.
    Springs paused;
    paused.advance({ 0 }, 0, false);
    const double afterPause = paused.advance({ 10 }, 1000, false)[0];
    Springs sixSteps;
    sixSteps.advance({ 0 }, 0, false);
    const double afterSix = sixSteps.advance({ 10 }, 0.1, false)[0];
    // Both springs start at 0 and run 0.1 * 60 = 6 steps, so their heights have to match exactly
    // and not just roughly.
    EXPECT_DOUBLE_EQ(afterPause, afterSix);
    // Reduce motion and a changed count snap to the targets.
    EXPECT_EQ(paused.advance({ 3 }, 1001, true), (std::vector<double> { 3 }));
    // Two targets cannot be paired with the single old height, so there is nothing to spring from.
    EXPECT_EQ(paused.advance({ 4, 5 }, 1002, false), (std::vector<double> { 4, 5 }));
}

TEST(PillSpectrum, StillPreviewIsTheSpectrumAtTimeZero)
{
    const auto levels = PillSpectrum::at(0);
    ASSERT_EQ(levels.size(), 98u);
    for (int i = 0; i < 98; ++i) {
        // f runs from 62.5 to 820.3125. The level peaks where f is near a multiple of 140 and
        // fades with the distance d, under a broad hump around 450. For i = 10, f = 140.625 and n
        // = 1, which gives about 0.377.
        const double f = 62.5 + 7.8125 * i;
        const double n = std::round(f / 140);
        const double d = (f - 140 * n) / 45;
        const double e = (f - 450) / 380;
        const double expected = (0.65 * std::exp(-e * e) + 0.35) * 0.55 * std::exp(-d * d);
        // The levels are floats and the formula uses doubles, hence the tolerance.
        EXPECT_NEAR(levels[std::size_t(i)], expected, 1e-6) << i;
    }
    for (double t : { 0.3, 7.1, 1234.5 }) {
        for (float v : PillSpectrum::at(t)) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 0.9f);
        }
    }
}

TEST(Theme, DurationTextRoundsToMinutesAndHours)
{
    // Rounding to whole minutes comes before the split into hours: 3570 s is 59.5 min, rounds to
    // 60 and reads 1 hr instead of 60 min. Results below one minute are raised to 1 min, and hours
    // do not turn into days: 90180 s is 1503 min, or 25 hr 3 min.
    const std::vector<std::pair<double, const char*>> cases {
        { 29, "1 min" }, { 30, "1 min" }, { 90, "2 min" }, { 3570, "1 hr" }, { 3600, "1 hr" },
        { 3660, "1 hr 1 min" }, { 7199, "2 hr" }, { 0, "1 min" }, { -50, "1 min" }, { 59 * 60, "59 min" },
        { 90180, "25 hr 3 min" },
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(Theme::durationText(seconds).toStdString(), text) << seconds;
    }
}

TEST(Theme, ColoursResolveForEachAppearanceAndFixedOnesNever)
{
    EXPECT_EQ(Theme::ink.resolved(Appearance::dark), QColor(0xF1, 0xED, 0xE3));
    EXPECT_EQ(Theme::paper.resolved(Appearance::dark), QColor(0x1F, 0x1D, 0x19));
    EXPECT_EQ(Theme::ink.resolved(Appearance::light), QColor(0x27, 0x25, 0x1F));
    EXPECT_EQ(Theme::paper.resolved(Appearance::light), QColor(0xF9, 0xF7, 0xF1));
    // strong equals ink in the light appearance only; the next check makes sure they part in the
    // dark one.
    EXPECT_EQ(Theme::strong.resolved(Appearance::light), Theme::ink.resolved(Appearance::light));
    EXPECT_NE(Theme::strong.resolved(Appearance::dark), Theme::ink.resolved(Appearance::dark));
    EXPECT_EQ(Theme::card.resolved(Appearance::light), QColor(Qt::white));
    EXPECT_EQ(Theme::onInk.resolved(Appearance::dark), QColor(0x1B, 0x1A, 0x16));
    EXPECT_EQ(Theme::recordingFixed(), QColor(217, 45, 32));
    EXPECT_EQ(Theme::accentFixed(), QColor(184, 80, 12));
    // Without an argument, resolved uses the current appearance, and a forced one decides it.
    Theme::forceAppearance(Appearance::dark);
    EXPECT_EQ(Theme::ink.resolved(), QColor(0xF1, 0xED, 0xE3));
    // Clearing the forced value has to come first, so that the desktop's appearance set next is
    // the one that counts.
    Theme::forceAppearance(std::nullopt);
    Theme::setDesktopAppearance(Appearance::light);
    EXPECT_EQ(Theme::ink.resolved(), QColor(0x27, 0x25, 0x1F));
}
