#pragma once

#include "constellation.h"

#include <fftw/fftwtransform.h>

namespace Tallisk {

// Transforms run on FFTW in single precision, like the samples; unscaled in
// both directions, in place on the transform's own buffer (data()).
using Fft = Fftw::Transform<float>;

inline bool isSupportedFftSize(int size)
{
    return size >= 2 && size <= (1 << 20) && (size & (size - 1)) == 0;
}

} // namespace Tallisk
