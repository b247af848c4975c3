#pragma once

#include "UI/App/AppEnvironment.h"

namespace corvane {

//! Forwards the application's events (quit, reopen) to the environment once the
//! start-up hook has handed it over; before that a quit terminates at once.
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
};

} // namespace corvane
