/*
 * Draws a row of bars whose heights follow a sampled level. refresh() reads the level callback,
 * clamps the result into current_, and starts or stops the timer to match; a timer tick requests a
 * repaint, and paintEvent() works out the heights from current_ and the clock. The callback is not
 * read while painting, so between refreshes the bars move but their level stays the same.
 */
#include "UI/Kit/Waves.h"

#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>

namespace corvane {

Waves::Waves(std::function<float()> level, int count, double height, bool reduceMotion, QWidget* parent)
    : QWidget(parent), level_(std::move(level)), count_(std::max(0, count)), height_(height), reduceMotion_(reduceMotion)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QString());
    timer_.setInterval(1000 / 30);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    refresh();
}

float Waves::clampedLevel(float level)
{
    // The negated comparison also catches NaN, for which `level <= 0` would be false.
    if (!(level > 0)) {
        return 0;
    }
    return std::min(level, 1.0f);
}

double Waves::barHeight(float level, int n, double t, double height)
{
    // wave runs from 0.25 to 1, so at level 0.5 and height 20 a bar moves between 2.5 and 10.
    const double wave = std::abs(std::sin(3.1 * t + 0.9 * n) * std::sin(1.7 * t + 2.1 * n)) * 0.75 + 0.25;
    return std::max(double(level) * wave * height, 2.5);
}

void Waves::refresh()
{
    current_ = clampedLevel(level_ ? level_() : 0.0f);
    if (animates(current_, reduceMotion_)) {
        // start() on a running timer begins its interval anew, so frequent refreshes would keep
        // putting off the tick.
        if (!timer_.isActive()) {
            timer_.start();
        }
    } else {
        timer_.stop();
    }
    update();
}

QSize Waves::sizeHint() const
{
    const double width = count_ > 0 ? count_ * 2.5 + (count_ - 1) * 2.0 : 0.0;
    return QSize(int(std::ceil(width)), int(std::ceil(height_)));
}

double Waves::now() const
{
    if (reduceMotion_) {
        return 1;
    }
    // Seconds since 1 January 2001, UTC.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
}

void Waves::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::recording.resolved());
    const double t = now();
    for (int n = 0; n < count_; ++n) {
        const double h = barHeight(current_, n, t, height_);
        const QRectF bar(n * 4.5, (height() - h) / 2, 2.5, h);
        painter.drawPath(Shapes::capsule(bar));
    }
}

} // namespace corvane
