/*
 * Turns voice bands, or time alone when there are none, into bar heights and smooths them. The
 * functions in VoiceBars keep no state and give the targets; Springs holds the heights and
 * velocities between frames and follows those targets.
 */
#include "UI/Pill/VoiceBars.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane {

const std::vector<double>& Springs::advance(const std::vector<double>& targets, double time, bool reduceMotion)
{
    if (!reduceMotion && targets.size() == height_.size() && !height_.empty()) {
        double elapsed = last_ ? time - *last_ : 0.0;
        if (elapsed > 0) {
            // The cap limits a call to 6 steps, so a long pause between frames does not make the
            // bars leap.
            due_ += std::min(elapsed, 0.1) * 60.0;
        }
        const double whole = std::floor(due_);
        const int steps = int(whole);
        // The fraction is carried over: frames 16 ms apart add 0.96 of a step, so the first takes
        // none and the second takes one, leaving 0.92.
        due_ -= whole;
        for (int s = 0; s < steps; ++s) {
            for (std::size_t k = 0; k < targets.size(); ++k) {
                // Velocity is updated before height: going from rest at 2 towards 50, the first
                // step gives 48 * 0.15 * 0.75 = 5.4 and a height of 7.4.
                velocity_[k] = (velocity_[k] + (targets[k] - height_[k]) * 0.15) * 0.75;
                height_[k] += velocity_[k];
            }
        }
        last_ = time;
        return height_;
    }
    height_ = targets;
    velocity_.assign(targets.size(), 0.0);
    last_ = time;
    return height_;
}

namespace VoiceBars {

std::vector<float> barLevels(const std::vector<float>& bands, int count)
{
    std::vector<float> levels(std::size_t(std::max(0, count)), 0.0f);
    const long long n = static_cast<long long>(bands.size());
    for (int i = 0; i < count; ++i) {
        // Multiplying before dividing makes the slices adjoin and cover all bands: 98 bands over
        // 14 bars give 7 each. With fewer bands than bars some slices are empty and yield 0.
        const long long from = std::min<long long>(n, (long long)i * n / count);
        const long long to = std::min<long long>(n, (long long)(i + 1) * n / count);
        float level = 0;
        bool any = false;
        for (long long k = from; k < to; ++k) {
            const float v = bands[std::size_t(k)];
            if (!any || v > level) {
                level = v;
                any = true;
            }
        }
        levels[std::size_t(i)] = any ? level : 0.0f;
    }
    return levels;
}

double taper(int index, int count)
{
    if (count <= 1) {
        return count == 1 ? 0.0 : 1.0;
    }
    const double d = std::min(index, count - 1 - index);
    // For 98 bars the slope is 19.4 bars long, so bar 10 gets about 0.52 and bar 20 the full 1.
    const double g = d / ((count - 1) * 0.2);
    return g >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * g);
}

std::vector<double> targets(const std::optional<std::vector<float>>& bands, const BarLayout& layout, double time)
{
    const int n = std::max(0, layout.count);
    const double usable = layout.maxHeight - 2;
    std::vector<double> result(std::size_t(n), 2.0);
    if (bands) {
        const auto levels = barLevels(*bands, n);
        for (int i = 0; i < n; ++i) {
            double level = levels[std::size_t(i)];
            level = level > 0 ? std::min(level, 1.0) : 0.0; // negative and NaN count as 0
            result[std::size_t(i)] = usable * taper(i, n) * level + 2;
        }
        return result;
    }
    for (int i = 0; i < n; ++i) {
        const double s = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * time + 4 * std::numbers::pi * i / n);
        // In the middle of a 50 px row this moves between about 7.8 and 32.7 px.
        result[std::size_t(i)] = (0.52 * s * s + 0.12) * usable * taper(i, n) + 2;
    }
    return result;
}

} // namespace VoiceBars

} // namespace corvane
