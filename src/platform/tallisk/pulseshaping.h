#pragma once

#include "constellation.h"
#include "waveformlimits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tallisk {

// An impulse response sampled at a whole number of samples per symbol;
// taps[center] is the symbol instant.
struct Pulse
{
    std::vector<float> taps;
    int center = 0;
};

// Whether a filter type, its alpha and its length in symbols are usable at
// `samplesPerSymbol`. Rectangular and half-sine pulses last one symbol and
// ignore alpha; their length is still checked, as for every filter.
bool isValidFilter(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol);

// The filter's response h(t) at t symbols from the symbol instant.
double pulseValue(int filterType, double alpha, double t);

Pulse makePulse(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol);

// Samples [first, first + count) of the circular convolution of the symbol train
// (symbol k = symbolAt(k) at sample k x sps, symbolCount of them) with the pulse,
// so that the waveform repeats without a seam; the quadrature part is delayed by
// `quadratureDelay` samples (offset keying). `out` receives count interleaved I/Q
// values. Each sample sums its symbols in the order of k, so a block's bits do
// not depend on where the blocks are cut.
template<class SymbolAt>
void shapeCircularBlock(SymbolAt symbolAt, size_t symbolCount, int samplesPerSymbol, const Pulse &pulse,
                        int quadratureDelay, size_t first, size_t count, float *out)
{
    const size_t n = symbolCount * size_t(samplesPerSymbol);
    const size_t span = pulse.taps.size();
    const size_t end = first + count;
    std::fill(out, out + 2 * count, 0.0f);
    // Adds value x taps to the ring from `start` on, where that falls in the block.
    const auto add = [&](size_t start, Complex value) {
        const float vi = value.real();
        const float vq = value.imag();
        size_t pos = start;
        size_t done = 0;
        while (done < span) {
            const size_t len = std::min(span - done, n - pos);
            const size_t lo = std::max(pos, first);
            const size_t hi = std::min(pos + len, end);
            float *o = out + 2 * (lo - first);
            const float *h = pulse.taps.data() + done + (lo - pos);
            for (size_t i = 0; lo + i < hi; ++i) {
                o[2 * i] += vi * h[i];
                o[2 * i + 1] += vq * h[i];
            }
            done += len;
            pos = 0;
        }
    };
    const int64_t ring = int64_t(n);
    const auto ringPosition = [ring](int64_t index) {
        const int64_t r = index % ring;
        return size_t(r < 0 ? r + ring : r);
    };
    const auto addSymbol = [&](size_t k) {
        const int64_t instant = int64_t(k) * samplesPerSymbol - pulse.center;
        const Complex s = symbolAt(k);
        if (quadratureDelay == 0) {
            add(ringPosition(instant), s);
        } else {
            add(ringPosition(instant), Complex(s.real(), 0.0f));
            add(ringPosition(instant + quadratureDelay), Complex(0.0f, s.imag()));
        }
    };
    // The symbols that reach the block start within reach - 1 samples before it.
    const int64_t reach = int64_t(span) + quadratureDelay;
    if (int64_t(count) + reach > ring) {
        for (size_t k = 0; k < symbolCount; ++k)
            addSymbol(k);
        return;
    }
    const int64_t sps = samplesPerSymbol;
    const int64_t lo = int64_t(first) + pulse.center - reach + 1;
    const int64_t hi = int64_t(end) - 1 + pulse.center;
    const int64_t kLo = lo >= 0 ? (lo + sps - 1) / sps : -((-lo) / sps);
    const int64_t kHi = hi >= 0 ? hi / sps : -((-hi + sps - 1) / sps);
    const int64_t symbols = int64_t(symbolCount);
    const int64_t reached = std::min(kHi - kLo + 1, symbols);
    const int64_t a = ((kLo % symbols) + symbols) % symbols;
    // In the order of k: the run that wraps past the last symbol comes first.
    for (int64_t k = 0; k < a + reached - symbols; ++k)
        addSymbol(size_t(k));
    for (int64_t k = a; k < std::min(a + reached, symbols); ++k)
        addSymbol(size_t(k));
}

// The same convolution as shapeCircularBlock, read sample by sample: each
// sample is the sum of its symbols times the taps of its phase, taken in the
// order of k as there, so the samples keep their bits. Symbols are read from a
// window the caller fills; blocks of samples are independent of each other.
class CircularShaper
{
public:
    CircularShaper(const Pulse &pulse, int samplesPerSymbol, int quadratureDelay, size_t symbolCount);

    // False when the symbols are too few for a sample to meet each at most once;
    // shapeCircularBlock serves then.
    bool isUsable() const { return m_usable; }

    // The symbols samples [first, first + count) read, as positions on the
    // unwrapped train: below 0 and from symbolCount on they wrap.
    int64_t firstSymbol(size_t first) const;
    int64_t lastSymbol(size_t first, size_t count) const;

    // Samples [first, first + count) into `out` (interleaved I/Q), given
    // window[i] = the symbol at position firstSymbol(first) + i, wrapped.
    void shape(const Complex *window, size_t first, size_t count, float *out) const;

    // The block through the window: symbolsAt(k, count, to) writes symbols
    // k .. k + count - 1 (within the train) to `to`.
    template<class SymbolsAt>
    void shapeBlock(SymbolsAt symbolsAt, size_t first, size_t count, float *out, std::vector<Complex> &window) const
    {
        const int64_t from = firstSymbol(first);
        const int64_t to = lastSymbol(first, count);
        const int64_t symbols = int64_t(m_symbols);
        window.resize(size_t(to - from + 1));
        for (int64_t k = from; k <= to;) {
            const int64_t wrapped = ((k % symbols) + symbols) % symbols;
            const int64_t run = std::min(to - k + 1, symbols - wrapped);
            symbolsAt(size_t(wrapped), size_t(run), window.data() + (k - from));
            k += run;
        }
        shape(window.data(), first, count, out);
    }

private:
    void shapeOne(const Complex *window, int64_t windowStart, int phase, int64_t last, float *out) const;

    int m_samplesPerSymbol;
    int m_center;
    int m_delay;
    size_t m_span;
    size_t m_symbols;
    bool m_usable = false;
    // Per phase (sample + center) mod sps: the offset of its first symbol from
    // the last one it reads (<= 0), and where its (I tap, Q tap) pairs begin.
    std::vector<int> m_low;
    std::vector<size_t> m_start;
    std::vector<float> m_pairs;
};

} // namespace Tallisk
