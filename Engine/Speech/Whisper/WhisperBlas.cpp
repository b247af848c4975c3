#include "Engine/Speech/Whisper/WhisperBlas.h"

extern "C" int openblas_get_num_threads(void);

namespace corvane {

int whisperBlasThreads()
{
    return openblas_get_num_threads();
}

} // namespace corvane
