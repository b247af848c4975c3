#include "Base/Log.h"
#include "Corvane/CorvaneApp.h"
#include "Corvane/QuitSignals.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Platform/DBus/ApplicationBus.h"
#include "Storage/Sqlite/DatabaseError.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

//! Windows need X11 (XWayland on a Wayland session); without any display there is
//! nothing to show, so say so instead of letting the toolkit abort.
bool prepareDisplay()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        return true;
    }
    if (display && *display) {
        setenv("QT_QPA_PLATFORM", "xcb", 0);
        return true;
    }
    return wayland && *wayland;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    if (!prepareDisplay()) {
        corvane::logMessage(corvane::LogCategory::app, corvane::LogLevel::error,
                            "Corvane needs a graphical session, and no display was found (DISPLAY is not set)");
        std::fprintf(stderr, "Corvane needs a graphical session, and no display was found (DISPLAY is not set).\n");
        return EXIT_FAILURE;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationName("Corvane");
    QApplication::setDesktopFileName("corvane");
    // The application lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One copy per session: a later launch asks the running one to show itself and ends.
    std::unique_ptr<corvane::CorvaneApp> app;
    corvane::ApplicationBus bus(
        [&app] {
            corvane::logMessage(corvane::LogCategory::app, corvane::LogLevel::info,
                                "A later launch asked Corvane to show itself");
            if (app) {
                app->reopen();
            }
        },
        corvane::ApplicationBus::busName,
        [&app](const std::string& action) { return app && app->activateAction(action); });
    if (bus.claim() == corvane::ApplicationBus::Claim::forwarded) {
        corvane::logMessage(corvane::LogCategory::app, corvane::LogLevel::info,
                            "Corvane is already running, so it was asked to show itself");
        return EXIT_SUCCESS;
    }
    // The session's SIGTERM at logout takes the same bounded quit as the tray's Quit; one
    // that arrives before the start-up hook ran ends the application at once.
    corvane::QuitSignals quitSignals([&app] {
        if (app) {
            app->terminate();
        } else {
            QApplication::quit();
        }
    });
    try {
        app = std::make_unique<corvane::CorvaneApp>(corvane::AppEnvironment::Options {});
    } catch (const corvane::DatabaseError& e) {
        // Only a database that can't be made even in memory gets here.
        std::fprintf(stderr, "Corvane couldn't open its database: %s\n", e.what());
        std::abort();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Corvane couldn't start: %s\n", e.what());
        std::abort();
    }
    app->launch();
    return QApplication::exec();
}
