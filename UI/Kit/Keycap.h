#pragma once

#include <QWidget>

namespace corvane {

//! A key-cap label: 11 px medium `ink` text on a `card` key with a `rule` outline, at least
//! 20 × 19 px, wider for long labels.
class Keycap : public QWidget {
public:
    explicit Keycap(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString label_;
};

} // namespace corvane
