#pragma once

namespace corvane {

//! Sets up the optimised BLAS that MLX's CPU matrix products run on and returns its thread
//! count. The engine links the system's OpenBLAS, whose routines take the place of the plain
//! reference BLAS that MLX's CPU build carries (dozens of times faster for the model's
//! products). Its threads are capped at half the cores, at most 8: beyond that they spin
//! against each other on the decoder's small products (and a dictation app should leave the
//! desktop some room). OPENBLAS_NUM_THREADS, when set, wins.
int prepareWhisperBlas();

} // namespace corvane
