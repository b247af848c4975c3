#pragma once

#include "UI/App/AppEnvironment.h"

#include <QApplication>

namespace corvane {

//! Where the application's quit and reopen requests reach the environment once the start-up
//! hook has handed it over (before that a quit terminates at once and a reopen does
//! nothing). Every way to quit (the tray's Quit, the session's SIGTERM at logout, the
//! "quit" action on the session bus) goes through `terminate`.
class AppDelegate {
public:
    AppEnvironment* env = nullptr;

    QuitReply applicationShouldTerminate() const { return env ? env->quit() : QuitReply::terminateNow; }
    void applicationShouldHandleReopen() const
    {
        if (env) {
            env->reopen();
        }
    }
    //! Asks to quit and ends the event loop at once when the answer is now; otherwise the
    //! environment ends it through its `terminate` once the work has wound down.
    void terminate() const
    {
        if (applicationShouldTerminate() == QuitReply::terminateNow) {
            QApplication::quit();
        }
    }
};

} // namespace corvane
