#include "UI/Kit/Chip.h"
#include "UI/Kit/CopyButton.h"
#include "UI/Kit/GlyphButton.h"
#include "UI/Kit/IconTile.h"
#include "UI/Kit/InkButton.h"
#include "UI/Kit/Keycap.h"
#include "UI/Kit/NoteCard.h"
#include "UI/Kit/PageScroll.h"
#include "UI/Kit/Sheet.h"
#include "UI/Kit/StopButton.h"
#include "UI/Kit/Theme.h"
#include "UI/Kit/Waves.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/UI/OffscreenApp.h"

#include <filesystem>

using namespace corvane;

namespace {

QApplication& app() { return test::offscreenApp(); }

std::filesystem::path artifacts()
{
    auto dir = std::filesystem::path(CORVANE_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

//! The widget drawn on `paper` at its size hint, as an image.
QImage drawn(QWidget& widget, Appearance appearance)
{
    Theme::forceAppearance(appearance);
    widget.resize(widget.sizeHint().expandedTo(widget.minimumSize()));
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Theme::paper.resolved(appearance));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

//! Runs the event loop for `ms` milliseconds.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int channelDistance(QColor a, QColor b)
{
    return std::max({ std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

QColor blend(QColor top, QColor bottom, double alpha)
{
    return QColor(int(std::lround(top.red() * alpha + bottom.red() * (1 - alpha))),
                  int(std::lround(top.green() * alpha + bottom.green() * (1 - alpha))),
                  int(std::lround(top.blue() * alpha + bottom.blue() * (1 - alpha))));
}

} // namespace

class KitGallery : public ::testing::TestWithParam<Appearance> {
protected:
    void SetUp() override { app(); }
    void TearDown() override { Theme::forceAppearance(std::nullopt); }
};

// GIVEN every kit component in light and in dark
// WHEN each is drawn on the page's paper
// THEN the sizes and colours the components promise are the ones drawn.
TEST_P(KitGallery, ComponentsDrawTheirSizesAndColours)
{
    const Appearance appearance = GetParam();
    const auto ink = Theme::ink.resolved(appearance);
    const auto paper = Theme::paper.resolved(appearance);

    // Keycap: 20 × 19 for one letter; longer labels grow in width only.
    Keycap one(QStringLiteral("F"));
    EXPECT_EQ(one.sizeHint(), QSize(20, 19));
    Keycap longer(QStringLiteral("Right Ctrl"));
    EXPECT_GT(longer.sizeHint().width(), 20);
    EXPECT_EQ(longer.sizeHint().height(), 19);
    const auto keycap = drawn(one, appearance);
    EXPECT_LE(channelDistance(keycap.pixelColor(10, 3), Theme::card.resolved(appearance)), 3);

    // InkButton: 30 high; a disabled one is the ink at 0.4 over the paper.
    InkButton button(QStringLiteral("Continue"));
    EXPECT_EQ(button.sizeHint().height(), 30);
    EXPECT_DOUBLE_EQ(button.drawnOpacity(), 1.0);
    const auto enabled = drawn(button, appearance);
    EXPECT_LE(channelDistance(enabled.pixelColor(6, 15), ink), 3);
    button.setEnabled(false);
    EXPECT_DOUBLE_EQ(button.drawnOpacity(), 0.4);
    const auto disabled = drawn(button, appearance);
    EXPECT_LE(channelDistance(disabled.pixelColor(6, 15), blend(ink, paper, 0.4)), 3);

    // IconTile 24: 6.48 px corners, an 11.04 px symbol, `well` without a colour.
    EXPECT_DOUBLE_EQ(IconTile::cornerRadius(24), 6.48);
    EXPECT_DOUBLE_EQ(IconTile::symbolSide(24), 11.04);
    IconTile tile(QStringLiteral("mic.fill"), std::nullopt, 24);
    const auto tileImage = drawn(tile, appearance);
    EXPECT_EQ(tileImage.size(), QSize(24, 24));
    EXPECT_LE(channelDistance(tileImage.pixelColor(0, 0), paper), 3) << "the corner is rounded";
    EXPECT_LE(channelDistance(tileImage.pixelColor(2, 12), Theme::well.resolved(appearance)), 3);
    IconTile red(QStringLiteral("mic.fill"), Theme::recordingFixed(), 24);
    EXPECT_LE(channelDistance(drawn(red, appearance).pixelColor(2, 12), Theme::recordingFixed()), 3);

    // Waves at level 0: still, every bar a 2.5 px dot.
    Waves still([] { return 0.0f; }, 4, 16, false);
    EXPECT_FALSE(still.isAnimating());
    const auto waves = drawn(still, appearance);
    int inkedRows = 0;
    for (int y = 0; y < waves.height(); ++y) {
        if (channelDistance(waves.pixelColor(1, y), paper) > 40) {
            ++inkedRows;
        }
    }
    EXPECT_GE(inkedRows, 1);
    EXPECT_LE(inkedRows, 3);
    Waves loud([] { return 1.7f; }, 4, 16, false);
    EXPECT_TRUE(loud.isAnimating());
    Waves calm([] { return 0.8f; }, 4, 16, true);
    EXPECT_FALSE(calm.isAnimating()) << "reduce motion stands the waves still";

    // Chips: off is an outline only, on a `well` fill.
    ChoiceChip off(QStringLiteral("All"), false);
    ChoiceChip on(QStringLiteral("All"), true);
    EXPECT_EQ(off.sizeHint().height(), 26);
    EXPECT_LE(channelDistance(drawn(off, appearance).pixelColor(off.width() / 2, 2), paper), 3);
    EXPECT_LE(channelDistance(drawn(on, appearance).pixelColor(on.width() / 2, 2), Theme::well.resolved(appearance)), 3);

    // The gallery itself, kept as an artefact to look at.
    QWidget gallery;
    gallery.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&gallery);
    row->addWidget(new InkButton(QStringLiteral("Continue")));
    row->addWidget(new StopButton);
    row->addWidget(new GlyphButton(QStringLiteral("Copy"), QStringLiteral("square.on.square")));
    row->addWidget(new CopyButton(QStringLiteral("Copy"), 26, [] { return true; }));
    row->addWidget(new IconTile(QStringLiteral("mic.fill"), Theme::recordingFixed(), 24));
    row->addWidget(new Chip(QStringLiteral("12 min"), QStringLiteral("mic.fill")));
    row->addWidget(new ChoiceChip(QStringLiteral("Today"), true));
    row->addWidget(new Keycap(QStringLiteral("fn")));
    row->addWidget(new NoteCard(QStringLiteral("info"), QStringLiteral("Download the notes model in Settings.")));
    gallery.resize(1100, 90);
    QPalette palette = gallery.palette();
    palette.setColor(QPalette::Window, paper);
    gallery.setPalette(palette);
    const auto name = appearance == Appearance::dark ? "kit-gallery-dark.png" : "kit-gallery-light.png";
    EXPECT_TRUE(gallery.grab().save(QString::fromStdString((artifacts() / name).string())));
}

INSTANTIATE_TEST_SUITE_P(Appearances, KitGallery, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return info.param == Appearance::dark ? "dark" : "light"; });

TEST(KitGalleryOnce, SheetShadowsFollowTheirTable)
{
    EXPECT_EQ(Sheet::shadow(true, Appearance::dark), (Sheet::Shadow { 0.45, 16, 7 }));
    EXPECT_EQ(Sheet::shadow(true, Appearance::light), (Sheet::Shadow { 0.13, 16, 7 }));
    EXPECT_EQ(Sheet::shadow(false, Appearance::dark), (Sheet::Shadow { 0.20, 3, 1 }));
    EXPECT_EQ(Sheet::shadow(false, Appearance::light), (Sheet::Shadow { 0.05, 3, 1 }));
}

TEST(KitGalleryOnce, TheSerifFamilyIsRegisteredFromTheBundledFile)
{
    app();
    EXPECT_TRUE(Theme::registerFonts());
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Newsreader")));
    const QFontInfo info(Theme::serif(32));
    EXPECT_EQ(info.family(), QStringLiteral("Newsreader"));
    EXPECT_EQ(info.pixelSize(), 32);
}

// GIVEN a page taller than its window
// WHEN it scrolls past the hand-over point and back
// THEN the window title is asked for only beyond 40 px.
TEST(KitGalleryOnce, LargeTitleHandsOverPastFortyPixels)
{
    app();
    EXPECT_FALSE(LargeTitle::isScrolledPast(40));
    EXPECT_TRUE(LargeTitle::isScrolledPast(40.5));
    PageScroll page;
    page.resize(600, 300);
    page.column()->addWidget(new PageTitle(QStringLiteral("History")));
    auto* tall = new QWidget;
    tall->setMinimumHeight(2000);
    page.column()->addWidget(tall);
    page.show();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    ASSERT_GT(page.verticalScrollBar()->maximum(), 200) << "the page scrolls " << page.widget()->height() << " " << page.widget()->minimumSizeHint().height() << " " << page.viewport()->height();
    std::vector<bool> reports;
    QObject::connect(page.largeTitle(), &LargeTitle::scrolledPastChanged, [&](bool past) { reports.push_back(past); });
    page.verticalScrollBar()->setValue(40);
    EXPECT_FALSE(page.largeTitle()->scrolledPast());
    page.verticalScrollBar()->setValue(41);
    EXPECT_TRUE(page.largeTitle()->scrolledPast());
    page.verticalScrollBar()->setValue(200);
    page.verticalScrollBar()->setValue(40);
    EXPECT_FALSE(page.largeTitle()->scrolledPast());
    EXPECT_EQ(reports, (std::vector<bool> { true, false })) << "only changes are reported";
    // The column stays 700 wide, centred, on a wide window; fills a narrow one less 24 a side.
    page.resize(1400, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.columnWidget()->width(), 700);
    EXPECT_NEAR(page.columnWidget()->geometry().center().x(), page.viewport()->width() / 2, 2);
    page.resize(600, 300);
    QCoreApplication::processEvents();
    EXPECT_NEAR(page.columnWidget()->width(), page.viewport()->width() - 48, 1);
}

// GIVEN a copy button
// WHEN it is pressed twice a second apart, and again with a copy that fails
// THEN the checkmark stays 1.5 s after the last good press and goes at once after a failure.
TEST(KitGalleryOnce, CopyButtonConfirmsForOneAndAHalfSecondsAfterTheLastPress)
{
    app();
    bool succeed = true;
    CopyButton button(QStringLiteral("Copy"), 26, [&] { return succeed; });
    EXPECT_EQ(button.symbol(), QStringLiteral("square.on.square"));
    button.click();
    EXPECT_TRUE(button.isShowingCopied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copied"));
    wait(1000);
    button.click();
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    // The confirmation ends 1.5 s after the second press, not after the first.
    while (button.isShowingCopied() && sinceSecond.elapsed() < 10000) {
        wait(20);
    }
    EXPECT_FALSE(button.isShowingCopied());
    EXPECT_GE(sinceSecond.elapsed(), CopyButton::confirmationMilliseconds - 20);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy"));
    button.click();
    succeed = false;
    button.click();
    EXPECT_FALSE(button.isShowingCopied());
    EXPECT_EQ(button.symbol(), QStringLiteral("square.on.square"));
}
