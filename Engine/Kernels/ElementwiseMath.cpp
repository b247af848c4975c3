/*
 * Forwards each row function to the implementation for the path that activePath() reports, with
 * the arguments unchanged. The path is asked for on each call and nothing is stored here.
 */
#include "Engine/Kernels/ElementwiseMath.h"

#include "Engine/Kernels/ElementwiseMathPaths.h"
#include "Engine/Kernels/KernelPath.h"

namespace corvane::kernels {

void expFloats(const float* x, float* y, int n)
{
    switch (activePath()) {
    case KernelPath::avx512:
        return expFloatsAvx512(x, y, n);
    case KernelPath::avx2:
        return expFloatsAvx2(x, y, n);
    case KernelPath::scalar:
        break;
    }
    // Reached by leaving the switch, as the vector cases return from inside it; a value matching
    // no case would also end up on the plain path.
    expFloatsScalar(x, y, n);
}

void erfFloats(const float* x, float* y, int n)
{
    switch (activePath()) {
    case KernelPath::avx512:
        return erfFloatsAvx512(x, y, n);
    case KernelPath::avx2:
        return erfFloatsAvx2(x, y, n);
    case KernelPath::scalar:
        break;
    }
    erfFloatsScalar(x, y, n);
}

// cacheAttentionBody calls this for its past + 1 scores, so even a vector path's attention comes
// back through this switch for its softmax.
void softmaxRow(float* row, int n)
{
    switch (activePath()) {
    case KernelPath::avx512:
        return softmaxRowAvx512(row, n);
    case KernelPath::avx2:
        return softmaxRowAvx2(row, n);
    case KernelPath::scalar:
        break;
    }
    softmaxRowScalar(row, n);
}

void geluRow(const float* x, const float* bias, float* y, int n)
{
    switch (activePath()) {
    case KernelPath::avx512:
        return geluRowAvx512(x, bias, y, n);
    case KernelPath::avx2:
        return geluRowAvx2(x, bias, y, n);
    case KernelPath::scalar:
        break;
    }
    geluRowScalar(x, bias, y, n);
}

} // namespace corvane::kernels
