#include "Corvane/CorvaneApp.h"

#include "UI/App/HistoryUnavailableAlert.h"
#include "UI/Windows/MainWindow.h"
#include "UI/Windows/OnboardingWindow.h"

#include <QApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QProcess>
#include <QShortcut>
#include <QTimer>

namespace corvane {

CorvaneApp::CorvaneApp(AppEnvironment::Options options)
    : mainQueue_(this)
    , env_(std::make_unique<AppEnvironment>(MainExecutor(mainQueue_), std::move(options)))
{
    env_->presentMain = [this](std::optional<MainPage> page) { presentMain(page); };
    // From the event loop: the alert is modal and start-up must finish first.
    env_->warnHistoryUnavailable = [this] { QTimer::singleShot(0, this, [] { HistoryUnavailableAlert::show(); }); };
    env_->alert = [this](const std::string& message) {
        QTimer::singleShot(0, this, [message] {
            QMessageBox box(QMessageBox::Warning, "Corvane", QString::fromStdString(message), QMessageBox::Ok);
            box.exec();
        });
    };
    // A quit held back while a meeting stops ends the application when the stop is done.
    env_->terminate = [] { QApplication::quit(); };
    // The desktop's sound settings: GNOME's panel, else the audio server's own mixer.
    env_->openSoundSettings = [] {
        if (!QProcess::startDetached("gnome-control-center", { "sound" })) {
            QProcess::startDetached("pavucontrol", { "--tab=4" });
        }
    };
    menuBarIcon_ = std::make_unique<MenuBarIcon>(*env_, delegate_, [this](const std::string& id) { openWindow(id); });
}

CorvaneApp::~CorvaneApp()
{
    delete mainWindow_.data();
    delete onboardingWindow_.data();
}

void CorvaneApp::launch()
{
    menuBarIcon_->show();
}

bool CorvaneApp::activateAction(const std::string& action)
{
    if (action == "toggle-meeting") {
        // Before the start-up hook ran there is nothing to record with yet.
        if (env_->hasStarted()) {
            env_->toggleMeeting();
        }
        return true;
    }
    if (action == "quit") {
        terminate();
        return true;
    }
    return false;
}

void CorvaneApp::openWindow(const std::string& id)
{
    QWidget* window = nullptr;
    if (id == MainWindow::windowID) {
        if (!mainWindow_) {
            mainWindow_ = new MainWindow(*env_);
        }
        window = mainWindow_;
    } else if (id == OnboardingWindow::windowID) {
        if (!onboardingWindow_) {
            onboardingWindow_ = new OnboardingWindow(*env_);
        }
        window = onboardingWindow_;
    }
    if (!window) {
        return;
    }
    if (!window->property("settingsShortcut").toBool()) {
        // "Settings…" (Ctrl+Comma) works from every window of the application.
        auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
        connect(settings, &QShortcut::activated, this, [this] { env_->showMain(MainPage::settings); });
        window->setProperty("settingsShortcut", true);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void CorvaneApp::presentMain(std::optional<MainPage> page)
{
    if (mainWindow_) {
        mainWindow_->show(page);
    }
}

} // namespace corvane
