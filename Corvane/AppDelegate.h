#pragma once

#include "UI/App/AppEnvironment.h"

namespace corvane {

//! The place where the application's quit and reopen events are to reach the environment
//! once the start-up hook has handed it over (before that a quit terminates at once).
//! Nothing delivers those events to it yet: the composition root's wiring of quit and
//! reopen goes through here.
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
