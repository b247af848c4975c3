#include "UI/Windows/OnboardingWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

OnboardingWindow::OnboardingWindow(AppEnvironment& env, QWidget* parent) : QWidget(parent), env_(env)
{
    setObjectName(windowID);
    setWindowTitle("Welcome to Corvane");
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel("Welcome to Corvane");
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.8);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addWidget(new QLabel("Speak in any application and Corvane types what you say."));
    layout->addStretch();
    auto* done = new QPushButton("Get started");
    layout->addWidget(done, 0, Qt::AlignRight);
    // The steps are not built yet: this frame leads to the main window but leaves
    // `onboardingCompleted` alone, so the steps run once they exist.
    connect(done, &QPushButton::clicked, this, [this] {
        close();
        env_.showMain(std::nullopt);
    });
    setFixedSize(sizeHint().expandedTo(QSize(560, 420)));
}

} // namespace corvane
