/*
 * An in-place radix-2 transform for power-of-two sizes. The constructor computes a bit-reversal
 * table and half a turn of twiddle factors once; transform() permutes the data by the table, then
 * combines it in butterflies of doubling length. Neither direction is scaled, so a forward and an
 * inverse pass multiply the data by the size.
 */
#include "fft.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace Tallisk {

Fft::Fft(int size)
    : m_size(size)
{
    assert(isSupportedSize(size));
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;
    m_bitReversed.resize(size_t(size));
    for (uint32_t i = 0; i < uint32_t(size); ++i) {
        uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        m_bitReversed[i] = r;
    }
    m_twiddles.resize(size_t(size / 2));
    for (int k = 0; k < size / 2; ++k) {
        const double angle = -2.0 * 3.14159265358979323846 * k / size;
        m_twiddles[size_t(k)] = Complex(float(std::cos(angle)), float(std::sin(angle)));
    }
}

void Fft::transform(Complex *data, bool inverse) const
{
    for (uint32_t i = 0; i < uint32_t(m_size); ++i) {
        // Each pair is swapped from its lower index only; a second swap would undo the first.
        if (i < m_bitReversed[i])
            std::swap(data[i], data[m_bitReversed[i]]);
    }
    for (int length = 2; length <= m_size; length *= 2) {
        const int half = length / 2;
        // A stage uses every stride-th twiddle: size 8 at length 4 takes entries 0 and 2.
        const int stride = m_size / length;
        for (int block = 0; block < m_size; block += length) {
            Complex *a = data + block;
            Complex *b = a + half;
            for (int j = 0; j < half; ++j) {
                // Written out: std::complex's operator* checks for NaN and is far slower.
                const Complex w = m_twiddles[size_t(j * stride)];
                const float wi = inverse ? -w.imag() : w.imag();
                const float vr = b[j].real() * w.real() - b[j].imag() * wi;
                const float vi = b[j].real() * wi + b[j].imag() * w.real();
                const Complex v(vr, vi);
                b[j] = a[j] - v;
                a[j] += v;
            }
        }
    }
}

} // namespace Tallisk
