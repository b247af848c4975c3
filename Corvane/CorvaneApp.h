#pragma once

#include "Corvane/AppDelegate.h"
#include "Corvane/MenuBarIcon.h"
#include "UI/App/AppEnvironment.h"
#include "UI/App/QtMainQueue.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

namespace corvane {

class MainWindow;
class OnboardingWindow;

//! The application: builds the environment once, declares its windows and forwards the
//! application's events to it. Lives on the GUI thread for the whole process.
class CorvaneApp final : public QObject {
    Q_OBJECT

public:
    //! Builds the composition root; throws when it can't be built.
    explicit CorvaneApp(AppEnvironment::Options options);
    ~CorvaneApp() override;

    //! Shows the tray icon and runs the start-up hook from the event loop.
    void launch();

    AppEnvironment& env() { return *env_; }
    //! A later launch asked this copy to show itself.
    void reopen() { delegate_.applicationShouldHandleReopen(); }
    //! A request to quit from outside the menu (a signal, the session bus).
    void terminate() { delegate_.terminate(); }
    //! Runs one of the menu's actions by name ("toggle-meeting", "quit"); false for any other.
    bool activateAction(const std::string& action);

private:
    void openWindow(const std::string& id);
    void presentMain(std::optional<MainPage> page);

    QtMainQueue mainQueue_;
    AppDelegate delegate_;
    std::unique_ptr<AppEnvironment> env_;
    std::unique_ptr<MenuBarIcon> menuBarIcon_;
    QPointer<MainWindow> mainWindow_;
    QPointer<OnboardingWindow> onboardingWindow_;
};

} // namespace corvane
