#pragma once

#include "UI/App/AppEnvironment.h"

#include <QWidget>

namespace corvane {

//! The first-run window (id "onboarding") that walks the user through setting up.
class OnboardingWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* windowID = "onboarding";

    explicit OnboardingWindow(AppEnvironment& env, QWidget* parent = nullptr);

private:
    AppEnvironment& env_;
};

} // namespace corvane
