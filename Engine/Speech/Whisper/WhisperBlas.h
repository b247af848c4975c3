#pragma once

namespace corvane {

//! The threads of the optimised BLAS that MLX's CPU matrix products run on. The engine
//! links the system's OpenBLAS, whose routines take the place of the plain reference BLAS
//! that MLX's CPU build carries (dozens of times faster for the model's products); calling
//! into it also keeps the link from being dropped as unused.
int whisperBlasThreads();

} // namespace corvane
