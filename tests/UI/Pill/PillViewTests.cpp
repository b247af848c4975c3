/*
 * Tests the pill's widgets on an offscreen application: sizes, drawing, presses, entrances, the
 * style picker and blur requests. PillView is driven through setInputs and then measured, rendered
 * or sent mouse events directly. The controller is driven through a PillSource whose observers are
 * called after each change of state. Several tests also save pictures under test-artifacts, which
 * are not compared with anything.
 */
#include "UI/Pill/PillPanelController.h"
#include "UI/Pill/PillPicker.h"
#include "UI/Pill/PillPreview.h"
#include "UI/Pill/PillView.h"

#include "tests/support/TempDir.h"

#include <QApplication>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "tests/UI/OffscreenApp.h"

#include <filesystem>

using namespace corvane;

namespace {

QApplication& app() { return test::offscreenApp(); }

// Reduced motion is on by default here; the entrance test turns it off itself.
PillInputs inputs(PillStyle style, DictationState state)
{
    PillInputs in;
    in.style = style;
    in.state = state;
    in.reduceMotion = true;
    return in;
}

// Renders the view into an image without showing a window. The entrance is skipped so that the
// picture has the finished look, and the view gets its measured size because nothing else lays it
// out.
QImage shot(PillView& view)
{
    view.skipEntrance();
    view.resize(view.measuredSize());
    QImage image(view.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it lets the tests read alpha 0 as not painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    view.render(painter);
    return image;
}

} // namespace

// GIVEN the pill in each style and state
// WHEN it measures itself
// THEN the surface has the size of its layout, with 12 px of room below it.
TEST(PillView, SurfacesHaveTheirSizesInEveryStyleAndState)
{
    // Qt needs the application to exist before the first widget is made.
    app();
    using S = DictationState;
    struct Case {
        PillStyle style;
        DictationState state;
        QSizeF surface;
        const char* name;
    };
    const std::vector<Case> cases {
        { PillStyle::standard, S::recording(DictationMode::hold), { 430, 122 }, "standard-hold" },
        { PillStyle::standard, S::recording(DictationMode::handsFree), { 430, 122 }, "standard-handsfree" },
        { PillStyle::standard, S::transcribing(), { 430, 122 }, "standard-transcribing" },
        { PillStyle::standard, S::inserting(), { 430, 122 }, "standard-inserting" },
        { PillStyle::compact, S::recording(DictationMode::hold), { 82, 30 }, "compact-hold" },
        { PillStyle::compact, S::recording(DictationMode::handsFree), { 120, 30 }, "compact-handsfree" },
        { PillStyle::compact, S::transcribing(), { 82, 30 }, "compact-transcribing" },
    };
    const auto dir = std::filesystem::path(CORVANE_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(dir);
    for (const auto& c : cases) {
        PillView view;
        auto in = inputs(c.style, c.state);
        in.bands = std::vector<float>(98, 0.6f);
        view.setInputs(in);
        EXPECT_EQ(view.surfaceSize(), c.surface) << c.name;
        // For the standard pill this is 430 x 134: the surface of 122 and the room of 12.
        EXPECT_EQ(view.measuredSize(), QSize(int(c.surface.width()), int(c.surface.height()) + 12)) << c.name;
        const auto image = shot(view);
        // Samples halfway down the room below the surface, on the centre line.
        EXPECT_EQ(qAlpha(image.pixel(int(c.surface.width() / 2), int(c.surface.height()) + 6)), 0)
            << c.name << ": the room below the surface is empty";
        // Samples 2 px below the top edge in the middle, clear of the rounded corners.
        EXPECT_GT(qAlpha(image.pixel(int(c.surface.width() / 2), 2)), 200) << c.name << ": the surface is drawn";
        image.save(QString::fromStdString((dir / (std::string("pill-") + c.name + ".png")).string()));
    }
    PillView idle;
    idle.setInputs(inputs(PillStyle::standard, S::idle()));
    // An idle pill has no surface, but the 12 px of room still count.
    EXPECT_EQ(idle.measuredSize(), QSize(0, 12));
}

TEST(PillView, CardsWrapWithinTheirWidthAndOnlyActionsArePressable)
{
    app();
    using K = DictationCard::Kind;
    PillView view;
    view.setInputs(inputs(PillStyle::compact, DictationState::showing(DictationCard::of(K::cleanupUnavailable))));
    // A copy of the size, kept because the next setInputs replaces the content it is compared
    // with.
    const auto wide = view.surfaceSize();
    EXPECT_LE(wide.width(), 320);
    view.setInputs(inputs(PillStyle::compact, DictationState::showing(DictationCard::of(K::timedOut))));
    EXPECT_GT(wide.height(), view.surfaceSize().height()) << "the long title wraps instead of widening the card";
    // The timed-out card has no action, so it offers no area to press.
    EXPECT_TRUE(view.hits().empty());
    view.setInputs(inputs(PillStyle::standard, DictationState::showing(DictationCard::of(K::noSpeech))));
    // Stops here if there is no area, because front() on an empty list is undefined.
    ASSERT_EQ(view.hits().size(), 1u);
    std::optional<DictationCard> fired;
    view.onCardAction = [&](DictationCard card) { fired = card; };
    const auto hit = view.hits().front().rect.center().toPoint();
    view.resize(view.measuredSize());
    // Qt reports the buttons held after the event: the left one for a press, none for the release.
    QMouseEvent press(QEvent::MouseButtonPress, hit, view.mapToGlobal(hit), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, hit, view.mapToGlobal(hit), Qt::LeftButton, Qt::NoButton, {});
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack
    // and the result can be checked right after.
    QApplication::sendEvent(&view, &press);
    QApplication::sendEvent(&view, &release);
    ASSERT_TRUE(fired);
    EXPECT_EQ(*fired, DictationCard::of(K::noSpeech));
    shot(view).save(QString::fromStdString(
        (std::filesystem::path(CORVANE_BINARY_DIR) / "test-artifacts" / "pill-card-nospeech.png").string()));
}

TEST(PillView, EntrancesReplayOnlyBetweenPillAndCard)
{
    app();
    PillView view;
    auto in = inputs(PillStyle::standard, DictationState::recording(DictationMode::hold));
    // With reduced motion on, the rise would be 0 and the distances below could not be checked.
    in.reduceMotion = false;
    view.setInputs(in);
    EXPECT_EQ(view.entrances(), 1) << "a new showing rises into place";
    EXPECT_EQ(view.rise(), 12);
    in.state = DictationState::transcribing();
    view.setInputs(in);
    EXPECT_EQ(view.entrances(), 1) << "recording to transcribing keeps the entrance";
    in.state = DictationState::showing(DictationCard::of(DictationCard::Kind::copied));
    // The style changes together with the card to show that the rise of 12 belongs to the card:
    // the compact pill itself rises only 3, as checked further down.
    in.style = PillStyle::compact;
    view.setInputs(in);
    EXPECT_EQ(view.entrances(), 2) << "a card replays it";
    EXPECT_EQ(view.rise(), 12) << "a card always rises 12";
    in.state = DictationState::recording(DictationMode::hold);
    view.setInputs(in);
    EXPECT_EQ(view.entrances(), 3) << "a recording after a card replays it";
    EXPECT_EQ(view.rise(), 3) << "the compact pill rises 3";
    in.reduceMotion = true;
    // The state stays the same here; only the motion setting changes, and the rise follows it.
    view.setInputs(in);
    EXPECT_EQ(view.rise(), 0) << "with reduced motion it only fades";
}

TEST(PillPanelController, InteractiveStatesAreTheOnesWithSomethingToPress)
{
    using K = DictationCard::Kind;
    using S = DictationState;
    // The state alone decides this, so no window or application is needed.
    EXPECT_TRUE(PillPanelController::isInteractive(S::recording(DictationMode::hold)));
    EXPECT_TRUE(PillPanelController::isInteractive(S::transcribing()));
    EXPECT_TRUE(PillPanelController::isInteractive(S::inserting()));
    EXPECT_FALSE(PillPanelController::isInteractive(S::idle()));
    for (auto provider : { CleanupProvider::claude, CleanupProvider::openAI, CleanupProvider::local }) {
        EXPECT_TRUE(PillPanelController::isInteractive(S::showing(DictationCard::keyRejected(provider))));
    }
    for (auto k : { K::noSpeech, K::modelNotReady, K::microphoneUnavailable }) {
        EXPECT_TRUE(PillPanelController::isInteractive(S::showing(DictationCard::of(k))));
    }
    // These are the cards without an action, so there is nothing on them to press.
    for (auto k : { K::timedOut, K::copied, K::cleanupUnavailable, K::stoppedAtLimit }) {
        EXPECT_FALSE(PillPanelController::isInteractive(S::showing(DictationCard::of(k))));
    }
}

TEST(PillPicker, ChoosingACardSetsTheStyle)
{
    app();
    test::TempDir dir;
    UserDefaults defaults(dir.path() / "settings.json");
    AppSettings settings(defaults, 16ull << 30);
    EXPECT_EQ(PillPicker::title(PillStyle::standard), QStringLiteral("Standard"));
    EXPECT_EQ(PillPicker::description(PillStyle::compact), QStringLiteral("Only your voice, in a small capsule"));
    PillPicker picker(settings, true);
    picker.resize(460, 400);
    picker.show();
    // Handles the pending show and layout events, so that the choices have their real sizes before
    // a centre point is taken.
    QCoreApplication::processEvents();
    // Only direct children count as choices; widgets nested inside a card would upset both the
    // count and the index.
    const auto choices = picker.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(choices.size(), 2);
    // The compact choice is the second child, as the check of the setting below confirms.
    QWidget* compact = choices[1];
    const QPoint inside = compact->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, inside, compact->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, inside, compact->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(compact, &press);
    QApplication::sendEvent(compact, &release);
    EXPECT_EQ(settings.pillStyle(), PillStyle::compact);
    EXPECT_EQ(compact->accessibleDescription(), QStringLiteral("selected"));
    picker.grab().save(QString::fromStdString(
        (std::filesystem::path(CORVANE_BINARY_DIR) / "test-artifacts" / "pill-picker.png").string()));
}

// GIVEN a compositor that blurs behind windows
// WHEN the pill shows a recording and then a card
// THEN the window is translucent (no mask) and only the card's frosted shape asks for blur.
TEST(PillPanelController, OverACompositorOnlyTheCardAsksForBlur)
{
    app();
    test::TempDir dir;
    UserDefaults defaults(dir.path() / "settings.json");
    AppSettings settings(defaults, 16ull << 30);
    // The source's lambdas refer to state and observers, so both are declared before the
    // controller and outlive it.
    DictationState state;
    std::vector<std::function<void()>> observers;
    PillSource source { [&] { return state; }, [] { return std::vector<float> {}; }, [] { return std::optional<Date> {}; },
                        [&](std::function<void()> observer) { observers.push_back(std::move(observer)); } };
    std::vector<std::vector<QRect>> requests;
    PillPanelController::Options options;
    options.compositorRunning = [] { return true; };
    // Stores each request, so the last entry is the region currently asked for.
    options.blurBehind = [&](WId, const std::vector<QRect>& region) { requests.push_back(region); };
    PillPanelController pill(source, settings, [] {}, [] {}, [](DictationCard) {}, options);
    const auto set = [&](DictationState next) {
        state = next;
        for (auto& o : observers) {
            o();
        }
        // Events can post further events, so several rounds are run to let follow-up work finish
        // before the checks.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    };
    set(DictationState::recording(DictationMode::hold));
    // Stops before back() is called on an empty list.
    ASSERT_FALSE(requests.empty());
    // An empty region is still sent as a request and means no blur.
    EXPECT_TRUE(requests.back().empty()) << "the recording pill's surface is its own fill";
    EXPECT_TRUE(pill.window()->mask().isEmpty());
    set(DictationState::showing(DictationCard::of(DictationCard::Kind::copied)));
    ASSERT_FALSE(requests.back().empty());
    QRegion blurred;
    for (const auto& r : requests.back()) {
        // Joins the separate rectangles into one region, so that points and bounds can be tested
        // on the whole shape.
        blurred += r;
    }
    // The surface size leaves out the 12 px of room below, so blur reaching into that room fails
    // the next check.
    const auto card = pill.view()->surfaceSize().toSize();
    EXPECT_TRUE(QRect(QPoint(0, 0), card).contains(blurred.boundingRect()));
    EXPECT_FALSE(blurred.contains(QPoint(0, 0))) << "the rounded corner is not blurred";
    EXPECT_TRUE(blurred.contains(QPoint(card.width() / 2, card.height() / 2)));
}
