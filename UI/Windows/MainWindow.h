#pragma once

#include "UI/App/AppEnvironment.h"

#include <QMainWindow>

#include <map>
#include <optional>

class QListWidget;
class QStackedWidget;

namespace corvane {

//! The main window (id "main"): a sidebar that routes between the pages, and the pages.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* windowID = "main";

    explicit MainWindow(AppEnvironment& env, QWidget* parent = nullptr);

    //! Shows `page`; nothing keeps the page already shown.
    void show(std::optional<MainPage> page);
    MainPage currentPage() const { return current_; }

private:
    void addPage(MainPage page, const QString& title, QWidget* content);

    AppEnvironment& env_;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::map<MainPage, int> rows_;
    MainPage current_ = MainPage::home;
};

} // namespace corvane
