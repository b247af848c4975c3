/*
 * Sets the OpenBLAS thread count once per process, then reports the count in force on every call.
 */
#include "Engine/Speech/Whisper/WhisperBlas.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" int openblas_get_num_threads(void);
extern "C" void openblas_set_num_threads(int threads);

namespace corvane {

int prepareWhisperBlas()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) {
            return;
        }
        // hardware_concurrency may return 0, hence the floor of 1; 12 cores give 6 threads, 32
        // give 8.
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        openblas_set_num_threads(std::clamp(cores / 2, 1, 8));
    });
    return openblas_get_num_threads();
}

} // namespace corvane
