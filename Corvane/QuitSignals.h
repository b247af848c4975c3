#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace corvane {

//! Turns SIGTERM (a desktop session's logout, a service manager's stop) and SIGINT (Ctrl+C
//! in a terminal) into a quit request on the GUI thread, so that they take the same bounded
//! quit as the tray's Quit. One per process.
class QuitSignals final : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals() override;

private:
    void drain();

    std::function<void()> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace corvane
