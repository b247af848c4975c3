/*
 * Splits a long buffer into overlapping windows and picks, inside an overlap, the time at which
 * one window's words hand over to the next's.
 */
#include "Engine/Speech/Parakeet/ParakeetWindows.h"

#include <algorithm>

namespace corvane {

std::vector<ParakeetWindow> ParakeetWindowPlan::windows(std::size_t samples) const
{
    std::vector<ParakeetWindow> list;
    if (samples == 0) {
        return list;
    }
    const std::size_t stride = window - overlap;
    // `overlap` must be smaller than `window` for the loop to advance. With the defaults, 60 s
    // give 0–25, 20–45 and 40–60 s.
    for (std::size_t begin = 0;; begin += stride) {
        const std::size_t end = std::min(samples, begin + window);
        list.push_back({ begin, end });
        if (end == samples) {
            return list;
        }
    }
}

double ParakeetWindowPlan::cut(const std::vector<ParakeetWord>& earlier, double overlapStart, double overlapEnd) const
{
    const double edge = double(margin) / 16000.0;
    const double low = overlapStart + edge, high = overlapEnd - edge;
    // Starting at −1 lets even a zero-length pause beat the overlap's middle; among equal pauses
    // the earliest wins.
    double best = (overlapStart + overlapEnd) / 2, widest = -1;
    for (std::size_t i = 0; i + 1 < earlier.size(); ++i) {
        const double gapStart = earlier[i].end, gapEnd = std::max(earlier[i + 1].start, gapStart);
        const double middle = (gapStart + gapEnd) / 2;
        if (middle < low || middle > high) {
            continue;
        }
        if (gapEnd - gapStart > widest) {
            widest = gapEnd - gapStart;
            best = middle;
        }
    }
    return best;
}

} // namespace corvane
