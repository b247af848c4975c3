#pragma once

#include <optional>
#include <vector>

namespace corvane {

//! How many bars and how tall the tallest may be (px).
struct BarLayout {
    int count = 0;
    double maxHeight = 0;
    friend bool operator==(const BarLayout&, const BarLayout&) = default;

    //! The row's width: bars 2 px wide on a 4 px pitch.
    double width() const { return count > 0 ? count * 4.0 - 2.0 : 0.0; }
};

//! One damped spring per bar, stepped at a fixed 60 steps a second whatever the frame rate.
class Springs {
public:
    //! Moves the springs to `time` (seconds) towards `targets` and returns the heights to
    //! draw. The first call, a changed bar count and reduced motion snap to the targets.
    const std::vector<double>& advance(const std::vector<double>& targets, double time, bool reduceMotion);

    const std::vector<double>& heights() const { return height_; }

private:
    std::vector<double> height_;
    std::vector<double> velocity_;
    std::optional<double> last_;
    double due_ = 0;
};

//! The voice bars' geometry and targets; the pill draws them (white, centred vertically).
namespace VoiceBars {

//! Pools `bands` into `count` levels: bar i takes the largest band of its slice.
std::vector<float> barLevels(const std::vector<float>& bands, int count);

//! The half-cosine fall-off of the outer fifth of the row at each end (0 at the end bars).
double taper(int index, int count);

//! The target height of every bar at `time` (seconds): from the bands while there is voice,
//! else the slow travelling wave of waiting.
std::vector<double> targets(const std::optional<std::vector<float>>& bands, const BarLayout& layout, double time);

} // namespace VoiceBars

} // namespace corvane
