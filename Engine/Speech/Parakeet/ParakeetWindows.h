#pragma once

#include "Engine/Speech/Parakeet/ParakeetVocabulary.h"

#include <cstddef>
#include <vector>

namespace corvane {

//! A stretch of the buffer decoded on its own, in samples.
struct ParakeetWindow {
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(const ParakeetWindow&, const ParakeetWindow&) = default;
};

//! How long buffers are cut. A buffer up to `window` samples is decoded whole. A longer one
//! is decoded in windows of `window` samples that overlap by `overlap`, one at a time, so
//! memory depends on the window and never on the length. The seams are mended by words:
//! in each overlap the cut is placed in the widest pause between words of the earlier
//! window that lies at least `margin` from both window edges (the middle of the overlap
//! when there is none); the earlier window gives the words whose middle lies before the
//! cut, the later one those whose middle lies at or after it. A word's middle is at least
//! half a word from a boundary between words, more than the frame by which two windows
//! may place a word differently, so no word is lost or doubled; neither window's edge
//! (where a word may be cut in half) is ever used.
//!
//! 25 s windows: every window stays within the lengths at which the model's output is
//! checked against the reference (30 s or less; decoded whole, longer inputs lose
//! sentences there), and the attention's cost, quadratic in the window, stays small. 5 s
//! overlap: leaves 1.5 s of margin on each side and 2 s in the middle to find a pause,
//! wider than a long word.
struct ParakeetWindowPlan {
    std::size_t window = 25 * 16000;
    std::size_t overlap = 5 * 16000;
    std::size_t margin = 3 * 16000 / 2;

    //! The windows covering `samples` samples, in order; none for an empty buffer.
    std::vector<ParakeetWindow> windows(std::size_t samples) const;

    //! Where, in seconds, the words of `earlier` give way to those of the next window,
    //! whose overlap with it spans [`overlapStart`, `overlapEnd`).
    double cut(const std::vector<ParakeetWord>& earlier, double overlapStart, double overlapEnd) const;
};

} // namespace corvane
