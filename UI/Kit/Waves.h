#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

namespace corvane {

//! The small red level meter of a running recording: `count` capsules 2.5 px wide and 2 px
//! apart whose heights move with the level. Redraws at most 30 times a second, and not at
//! all while the level is below 0.01 or motion is reduced.
class Waves : public QWidget {
public:
    Waves(std::function<float()> level, int count, double height, bool reduceMotion, QWidget* parent = nullptr);

    //! The level clamped to 0…1 (not-a-number counts as 0).
    static float clampedLevel(float level);
    //! The height of bar `n` at time `t` (seconds) for clamped level `level` and row `height`.
    static double barHeight(float level, int n, double t, double height);
    //! Whether the meter animates at `level` (already clamped).
    static bool animates(float level, bool reduceMotion) { return level >= 0.01f && !reduceMotion; }

    //! Reads the level again (the owner calls it when the level may have changed).
    void refresh();
    bool isAnimating() const { return timer_.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double now() const;

    std::function<float()> level_;
    int count_;
    double height_;
    bool reduceMotion_;
    float current_ = 0;
    QTimer timer_;
};

} // namespace corvane
