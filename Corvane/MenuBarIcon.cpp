/*
 * Builds the tray menu at construction and starts the application once the event loop runs. The
 * menu items call straight into the environment or the delegate. Showing attaches the menu to a
 * tray icon where the desktop has one, then queues the start-up, which links delegate and
 * environment before it starts the latter.
 */
#include "Corvane/MenuBarIcon.h"

#include "UI/App/ElapsedText.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace corvane {

MenuBarIcon::MenuBarIcon(AppEnvironment& env, AppDelegate& delegate, std::function<void(const std::string&)> openWindow)
    : env_(env), delegate_(delegate), openWindow_(std::move(openWindow)), menu_(std::make_unique<QMenu>())
{
    meetingItem_ = menu_->addAction("Start meeting", [this] { env_.toggleMeeting(); });
    menu_->addAction("Open Corvane", [this] { env_.showMain(std::nullopt); });
    menu_->addAction("Settings…", [this] { env_.showMain(MainPage::settings); });
    menu_->addSeparator();
    // Quit asks the delegate, which may hold it back while work winds down.
    menu_->addAction("Quit Corvane", [this] { delegate_.terminate(); });
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] { updateMeetingItem(); });
}

// Runs each time the menu is about to open, so the running time is that of the opening and stands
// still while the menu stays up.
void MenuBarIcon::updateMeetingItem()
{
    const auto& state = env_.meetings().controller().state();
    if (state.kind != MeetingController::State::Case::recording) {
        meetingItem_->setText("Start meeting");
        return;
    }
    const std::chrono::duration<double> elapsed = std::chrono::system_clock::now() - state.startedAt;
    meetingItem_->setText(QString::fromStdString("Stop meeting · " + elapsedText(elapsed.count())));
}

// Defined here because deleting the menu through its unique_ptr needs QMenu as a complete type,
// and the header only declares it.
MenuBarIcon::~MenuBarIcon() = default;

bool MenuBarIcon::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarIcon::show()
{
    if (trayAvailable()) {
        tray_ = new QSystemTrayIcon(QIcon(":/corvane/MenuBarIcon.svg"), this);
        tray_->setToolTip("Corvane");
        // The tray icon does not take ownership of the menu; `menu_` keeps it.
        tray_->setContextMenu(menu_.get());
        tray_->show();
    }
    // The hook runs from the event loop on both paths, once: plain GNOME has no tray.
    QTimer::singleShot(0, this, [this] { startUp(); });
}

void MenuBarIcon::startUp()
{
    if (hookRan_) {
        return;
    }
    hookRan_ = true;
    // Everything is wired before `start()`, so whatever that call sets off finds the delegate, the
    // window opener and the tray query in place.
    delegate_.env = &env_;
    env_.openWindow = openWindow_;
    env_.hasTrayHost = [this] { return tray_ != nullptr; };
    env_.start();
}

} // namespace corvane
