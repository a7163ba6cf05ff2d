#pragma once

#include "constellation.h"

#include <cstdint>
#include <vector>

namespace Tallisk {

// In-place radix-2 transform of a power-of-two size, unscaled in both directions.
class Fft
{
public:
    explicit Fft(int size);

    int size() const { return m_size; }
    void forward(Complex *data) const { transform(data, false); }
    void inverse(Complex *data) const { transform(data, true); }

    static bool isSupportedSize(int size) { return size >= 2 && size <= (1 << 20) && (size & (size - 1)) == 0; }

private:
    void transform(Complex *data, bool inverse) const;

    int m_size;
    std::vector<uint32_t> m_bitReversed;
    std::vector<Complex> m_twiddles; // exp(-j 2 pi k / size), k < size / 2
};

} // namespace Tallisk
