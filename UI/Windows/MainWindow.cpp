/*
 * Builds a window with a page list on the left and a stack of pages beside it. Selecting a list
 * row is the one route to a page: show only sets the row, and the row-changed handler then
 * switches the stack and records the current page.
 */
#include "UI/Windows/MainWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>

namespace corvane {

namespace {

QWidget* placeholderPage(const QString& title)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* heading = new QLabel(title);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    heading->setFont(font);
    layout->addWidget(heading);
    // The stretch takes up the spare height and keeps the heading at the top.
    layout->addStretch();
    return page;
}

} // namespace

MainWindow::MainWindow(AppEnvironment& env, QWidget* parent) : QMainWindow(parent), env_(env)
{
    setObjectName(windowID);
    setWindowTitle("Corvane");
    resize(1000, 660);

    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new QListWidget;
    sidebar_->setFixedWidth(200);
    pages_ = new QStackedWidget;
    layout->addWidget(sidebar_);
    layout->addWidget(pages_, 1);
    setCentralWidget(central);

    addPage(MainPage::home, "Home", placeholderPage("Home"));
    addPage(MainPage::history, "History", placeholderPage("History"));
    addPage(MainPage::files, "Transcribe files", placeholderPage("Transcribe files"));
    addPage(MainPage::meetings, "Meetings", placeholderPage("Meetings"));
    addPage(MainPage::settings, "Settings", placeholderPage("Settings"));

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row of -1, meaning no selection, matches no entry and leaves the page as it is.
        for (const auto& [page, index] : rows_) {
            if (index == row) {
                current_ = page;
                pages_->setCurrentIndex(row);
            }
        }
    });
}

void MainWindow::addPage(MainPage page, const QString& title, QWidget* content)
{
    // The stack index doubles as the list row, which holds only while each page is appended to
    // both together.
    rows_[page] = pages_->addWidget(content);
    sidebar_->addItem(title);
}

void MainWindow::show(std::optional<MainPage> page)
{
    // Without a page the current selection stays, and home is chosen only when nothing is selected
    // yet.
    if (page) {
        sidebar_->setCurrentRow(rows_.at(*page));
    } else if (sidebar_->currentRow() < 0) {
        sidebar_->setCurrentRow(rows_.at(MainPage::home));
    }
}

} // namespace corvane
