#pragma once

#include <QAbstractButton>

namespace corvane {

//! The primary action: a one-line label on an `ink` capsule, 30 px high.
class InkButton : public QAbstractButton {
public:
    explicit InkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    //! The opacity the capsule is drawn at: 0.4 disabled, 0.8 pressed, 1 at rest.
    double drawnOpacity() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace corvane
