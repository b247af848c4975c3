#pragma once

#include "Corvane/AppDelegate.h"
#include "UI/App/AppEnvironment.h"

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace corvane {

//! The tray icon with its menu, and the launch hook of the whole application: when first
//! shown it hands the environment to the delegate, installs the window opener and starts
//! the environment. The hook runs once whether or not the desktop has a tray.
class MenuBarIcon final : public QObject {
    Q_OBJECT

public:
    MenuBarIcon(AppEnvironment& env, AppDelegate& delegate, std::function<void(const std::string&)> openWindow);
    ~MenuBarIcon() override;

    //! Shows the icon where a tray exists and schedules the start-up hook.
    void show();
    bool trayAvailable() const;

private:
    void startUp();
    //! "Start meeting", or "Stop meeting · " and the running time while one records.
    void updateMeetingItem();

    AppEnvironment& env_;
    AppDelegate& delegate_;
    std::function<void(const std::string&)> openWindow_;
    std::unique_ptr<QMenu> menu_;
    QAction* meetingItem_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool hookRan_ = false;
};

} // namespace corvane
