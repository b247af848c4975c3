#pragma once

#include "Base/MainExecutor.h"

#include <QObject>

namespace corvane {

//! The main queue of the application: work runs on the Qt GUI thread's event loop.
class QtMainQueue final : public MainQueue {
public:
    //! `context` must live on the GUI thread; work posted after it is gone is dropped.
    explicit QtMainQueue(QObject* context);
    ~QtMainQueue() override;

    void enqueue(std::function<void()> work) override;

private:
    QObject* context_;
};

} // namespace corvane
