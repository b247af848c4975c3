#pragma once

#include <QAbstractButton>

namespace corvane {

//! The red "Stop" capsule of a recording meeting.
class StopButton : public QAbstractButton {
public:
    explicit StopButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace corvane
