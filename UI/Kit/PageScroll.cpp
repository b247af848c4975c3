/*
 * Builds a scrolling page with a centred column, plus the labels used in it. Scroll bar movement
 * reaches LargeTitle, which turns the position into a yes or no and signals only when that answer
 * flips.
 */
#include "UI/Kit/PageScroll.h"

#include "UI/Kit/Theme.h"

#include <QScrollBar>

namespace corvane {

LargeTitle::LargeTitle(QScrollArea* area) : QObject(area)
{
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, area](int value) {
        // Measured from the bar's minimum, its resting position: an offset of 40 is still false,
        // 41 is true.
        const bool past = isScrolledPast(double(value - area->verticalScrollBar()->minimum()));
        if (past != scrolledPast_) {
            scrolledPast_ = past;
            Q_EMIT scrolledPastChanged(past);
        }
    });
}

namespace {

// Only sets palette roles; the Window colour shows where the widget fills its own background, as
// the page and viewport are told to.
void paint(QWidget* widget, const ThemeColor& background, const ThemeColor& text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background.resolved());
    palette.setColor(QPalette::WindowText, text.resolved());
    widget->setPalette(palette);
}

} // namespace

PageScroll::PageScroll(QWidget* parent) : QScrollArea(parent)
{
    // Lets the page follow the viewport's width, which the centring below depends on.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    paint(page, Theme::paper, Theme::ink);
    viewport()->setAutoFillBackground(true);
    paint(viewport(), Theme::paper, Theme::ink);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(24, 6, 24, 40);
    columnWidget_ = new QWidget(page);
    columnWidget_->setMaximumWidth(maximumColumnWidth);
    columnWidget_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_ = new QVBoxLayout(columnWidget_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // Keeps rows packed at the top when the page is taller than its content.
    column_->setAlignment(Qt::AlignTop);
    // The column takes the width up to its maximum; the two stretches share what is left.
    centring->addStretch(1);
    // The huge factor starves the stretches until the column reaches its maximum: a 1000 px page
    // leaves 952 inside the margins, so the column gets 700 and each side 126.
    centring->addWidget(columnWidget_, 1000000);
    centring->addStretch(1);
    setWidget(page);
    largeTitle_ = new LargeTitle(this);
}

PageTitle::PageTitle(const QString& title, QWidget* parent) : QLabel(title, parent)
{
    setFont(Theme::serif(32));
    setContentsMargins(10, 0, 10, 0);
    paint(this, Theme::paper, Theme::ink);
    setAccessibleName(title);
}

DayHeading::DayHeading(const QString& title, QWidget* parent) : QLabel(title, parent)
{
    setFont(Theme::system(12.5, QFont::Medium));
    setContentsMargins(10, 24, 10, 4);
    paint(this, Theme::paper, Theme::muted);
    setAccessibleName(title);
}

} // namespace corvane
