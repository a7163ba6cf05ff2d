/*
 * Samples the filter responses into pulses and shapes symbols with them, one output sample at a
 * time. makePulse evaluates pulseValue once per tap; the CircularShaper constructor regroups those
 * taps by sample phase into (I, Q) pairs. shape() then walks the phases, gives runs of samples to
 * the kernel picked for the processor, and leaves samples whose symbols wrap round the train to
 * shapeOne. The pairs are laid out from the earliest symbol to the latest, and the kernels and
 * shapeOne both rely on that layout.
 */
#include "pulseshaping.h"

#include "tallisk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TALLISK_X86_KERNELS 1
#endif

namespace Tallisk {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x)
{
    // The limit at 0, where the quotient would be 0 / 0.
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

double raisedCosine(double alpha, double t)
{
    const double edge = 2.0 * alpha * t;
    // At |t| = 1 / (2 alpha) the cosine and the denominator both vanish, for alpha = 0.5 at t = 1,
    // so the limit is returned. The tolerance also catches a t that rounding left just beside that
    // point.
    if (std::abs(std::abs(edge) - 1.0) < 1e-9)
        return kPi / 4.0 * sinc(1.0 / (2.0 * alpha));
    return sinc(t) * std::cos(kPi * alpha * t) / (1.0 - edge * edge);
}

double rootRaisedCosine(double alpha, double t)
{
    // The general form below divides by t, so the center takes its limit.
    if (t == 0.0)
        return 1.0 - alpha + 4.0 * alpha / kPi;
    const double edge = 4.0 * alpha * t;
    // A second 0 / 0 lies at |t| = 1 / (4 alpha): alpha = 0.25 meets it at t = 1, which is a tap
    // of every pulse long enough.
    if (std::abs(std::abs(edge) - 1.0) < 1e-9) {
        const double a = kPi / (4.0 * alpha);
        return alpha / std::sqrt(2.0) * ((1.0 + 2.0 / kPi) * std::sin(a) + (1.0 - 2.0 / kPi) * std::cos(a));
    }
    return (std::sin(kPi * t * (1.0 - alpha)) + edge * std::cos(kPi * t * (1.0 + alpha)))
           / (kPi * t * (1.0 - edge * edge));
}

// alpha is the bandwidth-time product.
double gaussian(double alpha, double t)
{
    // Peaks at 1 for t = 0 and narrows as alpha grows; it is not scaled to unit area.
    return std::exp(-2.0 * kPi * kPi * alpha * alpha * t * t / std::log(2.0));
}

} // namespace

bool isValidFilter(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol)
{
    // The length is a field of every record: checked whether or not the filter uses it.
    if (!(samplesPerSymbol >= 1 && lengthSymbols >= 1 && lengthSymbols <= 400 / samplesPerSymbol))
        return false;
    // The test above bounds length x samples per symbol by 400 without forming the product, which
    // could overflow: 8 samples per symbol allow 50 symbols. samplesPerSymbol is tested first
    // there, so the division never sees 0.
    switch (filterType) {
    case TALLISK_FILTER_RECTANGULAR:
    case TALLISK_FILTER_HALF_SINE:
        return true;
    case TALLISK_FILTER_RAISED_COSINE:
    case TALLISK_FILTER_ROOT_RAISED_COSINE:
        // A negated range rather than two rejecting comparisons, because a NaN alpha fails every
        // comparison and is refused this way.
        if (!(alpha >= 0.025 && alpha <= 1.0))
            return false;
        break;
    case TALLISK_FILTER_GAUSSIAN:
        if (!(alpha >= 0.15 && alpha <= 2.5))
            return false;
        break;
    default:
        return false;
    }
    return true;
}

double pulseValue(int filterType, double alpha, double t)
{
    switch (filterType) {
    case TALLISK_FILTER_RAISED_COSINE:
        return raisedCosine(alpha, t);
    case TALLISK_FILTER_ROOT_RAISED_COSINE:
        return rootRaisedCosine(alpha, t);
    case TALLISK_FILTER_GAUSSIAN:
        return gaussian(alpha, t);
    case TALLISK_FILTER_HALF_SINE:
        return std::abs(t) < 0.5 ? std::cos(kPi * t) : 0.0;
    default:
        // Half-open, so that pulses one symbol apart neither overlap nor leave a gap. Types
        // without a case of their own end here too.
        return t >= -0.5 && t < 0.5 ? 1.0 : 0.0;
    }
}

Pulse makePulse(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol)
{
    // Six symbols at 4 samples each give a long response 25 taps with its center at 12, the same
    // number on either side. The short types take one symbol: 4 taps with the center at 2, so t
    // runs from -0.5 to 0.25.
    const int span = hasLongResponse(filterType) ? lengthSymbols * samplesPerSymbol + 1 : samplesPerSymbol;
    Pulse pulse;
    pulse.center = hasLongResponse(filterType) ? span / 2 : samplesPerSymbol / 2;
    pulse.taps.resize(size_t(span));
    for (int j = 0; j < span; ++j)
        pulse.taps[size_t(j)] = float(pulseValue(filterType, alpha, double(j - pulse.center) / samplesPerSymbol));
    return pulse;
}

namespace {

int64_t floorDivide(int64_t a, int64_t b)
{
    // Rounds toward minus infinity where C++ division truncates toward 0: -1 by 4 gives -1. b must
    // be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Lane m (m < lanes) sums window[m + r] x pairs[r] over r = 0 .. width - 1 in
// that order, I and Q apart, into out[m x stride] (I, Q). The wide kernels
// below take the same products and sums lane by lane, without fused
// multiply-adds, so every kernel gives the same bits.
void sumLanes(const float *window, const float *pairs, int width, size_t from, size_t lanes, float *out,
              size_t stride)
{
    // A wide kernel passes the number of lanes it has finished as `from`, and this loop completes
    // the rest.
    for (size_t m = from; m < lanes; ++m) {
        const float *w = window + 2 * m;
        float i = 0.0f;
        float q = 0.0f;
        for (int r = 0; r < width; ++r) {
            i += w[2 * r] * pairs[2 * r];
            q += w[2 * r + 1] * pairs[2 * r + 1];
        }
        out[m * stride] = i;
        out[m * stride + 1] = q;
    }
}

#ifdef TALLISK_X86_KERNELS
// A pair of float taps as one 64-bit lane, read without reading floats through a
// double pointer.
double tapPair(const float *pair)
{
    double bits;
    std::memcpy(&bits, pair, sizeof bits);
    return bits;
}

// Stores `count` lanes of (I, Q) pairs from `values` stride apart.
void scatterPairs(const float *values, size_t count, float *out, size_t stride)
{
    for (size_t l = 0; l < count; ++l) {
        out[l * stride] = values[2 * l];
        out[l * stride + 1] = values[2 * l + 1];
    }
}

// Four accumulators of two lanes each: independent sums hide the adder's latency.
void sumLanesSse2(const float *window, const float *pairs, int width, size_t lanes, float *out, size_t stride)
{
    size_t m = 0;
    alignas(16) float values[16];
    // A lane is one (I, Q) pair, so a vector of four floats holds two lanes and a turn finishes
    // eight output samples.
    for (; m + 8 <= lanes; m += 8) {
        const float *w = window + 2 * m;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (int r = 0; r < width; ++r) {
            const __m128 h = _mm_castpd_ps(_mm_set1_pd(tapPair(pairs + 2 * r)));
            // The window moves on by one complex value per tap, so these loads cannot rely on
            // 16-byte alignment.
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(w + 2 * r), h));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(w + 2 * r + 4), h));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(w + 2 * r + 8), h));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(w + 2 * r + 12), h));
        }
        _mm_store_ps(values, a0);
        _mm_store_ps(values + 4, a1);
        _mm_store_ps(values + 8, a2);
        _mm_store_ps(values + 12, a3);
        // The sums lie side by side but belong to samples a whole symbol apart, so they go through
        // a buffer.
        scatterPairs(values, 8, out + m * stride, stride);
    }
    // At most 7 lanes remain here.
    sumLanes(window, pairs, width, m, lanes, out, stride);
}

// Only this function is built for AVX, so it must be called only after the processor check in
// laneKernel; the code around it keeps to the baseline instruction set.
__attribute__((target("avx"))) void sumLanesAvx(const float *window, const float *pairs, int width, size_t lanes,
                                                 float *out, size_t stride)
{
    size_t m = 0;
    // The aligned stores below require 32-byte alignment.
    alignas(32) float values[32];
    for (; m + 16 <= lanes; m += 16) {
        const float *w = window + 2 * m;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
               a3 = _mm256_setzero_ps();
        for (int r = 0; r < width; ++r) {
            const __m256 h = _mm256_castpd_ps(_mm256_set1_pd(tapPair(pairs + 2 * r)));
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w + 2 * r), h));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(w + 2 * r + 8), h));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(w + 2 * r + 16), h));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(w + 2 * r + 24), h));
        }
        _mm256_store_ps(values, a0);
        _mm256_store_ps(values + 8, a1);
        _mm256_store_ps(values + 16, a2);
        _mm256_store_ps(values + 24, a3);
        scatterPairs(values, 16, out + m * stride, stride);
    }
    // A narrower pass for what the wide one leaves: of 23 lanes, 16 are done above, 4 here and 3
    // in the scalar loop.
    for (; m + 4 <= lanes; m += 4) {
        const float *w = window + 2 * m;
        __m256 a0 = _mm256_setzero_ps();
        for (int r = 0; r < width; ++r) {
            const __m256 h = _mm256_castpd_ps(_mm256_set1_pd(tapPair(pairs + 2 * r)));
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w + 2 * r), h));
        }
        _mm256_store_ps(values, a0);
        scatterPairs(values, 4, out + m * stride, stride);
    }
    sumLanes(window, pairs, width, m, lanes, out, stride);
}
#endif

using LaneKernel = void (*)(const float *, const float *, int, size_t, float *, size_t);

LaneKernel laneKernel()
{
#ifdef TALLISK_X86_KERNELS
    // Chosen once, on the first call; initialization of a local static is thread-safe. SSE2
    // belongs to x86-64 itself, so the fallback needs no check.
    static const LaneKernel kernel = __builtin_cpu_supports("avx") ? sumLanesAvx : sumLanesSse2;
    return kernel;
#else
    // Adapts the scalar loop to the kernel signature by starting it at lane 0.
    return [](const float *window, const float *pairs, int width, size_t lanes, float *out, size_t stride) {
        sumLanes(window, pairs, width, 0, lanes, out, stride);
    };
#endif
}

} // namespace

CircularShaper::CircularShaper(const Pulse &pulse, int samplesPerSymbol, int quadratureDelay, size_t symbolCount)
    : m_samplesPerSymbol(samplesPerSymbol)
    , m_center(pulse.center)
    , m_delay(quadratureDelay)
    , m_span(pulse.taps.size())
    , m_symbols(symbolCount)
{
    const int64_t sps = samplesPerSymbol;
    const int64_t span = int64_t(m_span);
    size_t widest = 0;
    for (int64_t b = 0; b < sps; ++b) {
        // Symbol a + r (r = low .. 0) reaches a sample of phase b at tap b - r x sps,
        // its quadrature part at that tap - delay.
        const int64_t low = -floorDivide(span - 1 + quadratureDelay - b, sps);
        // With 4 samples per symbol, 9 taps and no delay, phase 0 gets low = -2 and the taps 8, 4,
        // 0; phase 1 gets low = -1 and the taps 5, 1.
        m_low.push_back(int(low));
        m_start.push_back(m_pairs.size());
        for (int64_t r = low; r <= 0; ++r) {
            const int64_t tap = b - r * sps;
            const int64_t quadratureTap = tap - quadratureDelay;
            m_pairs.push_back(tap >= 0 && tap < span ? pulse.taps[size_t(tap)] : 0.0f);
            m_pairs.push_back(quadratureTap >= 0 && quadratureTap < span ? pulse.taps[size_t(quadratureTap)] : 0.0f);
        }
        widest = std::max(widest, size_t(1 - low));
    }
    // The widest phase decides: the example without delay needs 3 symbols. If samplesPerSymbol is
    // below 1 the loop never runs and widest stays 0, hence the separate test.
    m_usable = samplesPerSymbol >= 1 && symbolCount >= widest;
}

int64_t CircularShaper::firstSymbol(size_t first) const
{
    // From one sample to the next the earliest symbol read never moves back, so the first sample
    // alone fixes where the window starts. In the example without delay, sample 0 with center 4
    // has its last symbol at 1 and its first at 1 - 2 = -1.
    const int64_t at = int64_t(first) + m_center;
    return at / m_samplesPerSymbol + m_low[size_t(at % m_samplesPerSymbol)];
}

int64_t CircularShaper::lastSymbol(size_t first, size_t count) const
{
    return (int64_t(first + count) - 1 + m_center) / m_samplesPerSymbol;
}

// One sample whose symbols may wrap: those past the wrap have the lower
// indices, so they are summed first.
void CircularShaper::shapeOne(const Complex *window, int64_t windowStart, int phase, int64_t last, float *out) const
{
    // `last` and `low` are positions on the unwrapped train, so the window and the taps are
    // indexed without any modulo.
    const int64_t low = last + m_low[size_t(phase)];
    const float *pairs = m_pairs.data() + m_start[size_t(phase)];
    const int64_t symbols = int64_t(m_symbols);
    float i = 0.0f;
    float q = 0.0f;
    const auto sum = [&](int64_t from, int64_t to) {
        for (int64_t k = from; k <= to; ++k) {
            const Complex s = window[k - windowStart];
            const int64_t r = k - low;
            i += s.real() * pairs[2 * r];
            q += s.imag() * pairs[2 * r + 1];
        }
    };
    // The position where the lower indices begin, or `low` if the range needs no split. Of 10
    // symbols, positions -2 .. 1 are symbols 8, 9, 0, 1, so 0 and 1 are summed before 8 and 9.
    // Only the order changes: r still counts from low, so each symbol keeps its tap.
    const int64_t wrap = low < 0 ? 0 : (low < symbols && last >= symbols ? symbols : low);
    if (wrap > low) {
        sum(wrap, last);
        sum(low, wrap - 1);
    } else {
        sum(low, last);
    }
    out[0] = i;
    out[1] = q;
}

void CircularShaper::shape(const Complex *window, size_t first, size_t count, float *out) const
{
    const int64_t windowStart = firstSymbol(first);
    const int64_t symbols = int64_t(m_symbols);
    const int64_t sps = m_samplesPerSymbol;
    const size_t stride = 2 * size_t(sps);
    const LaneKernel kernel = laneKernel();
    // Sample first + offset + m x sps, for each offset, reads symbols
    // a + m + low .. a + m: a stretch of the window shifted by one a lane.
    for (size_t offset = 0; offset < std::min(count, size_t(sps)); ++offset) {
        const int64_t at = int64_t(first + offset) + m_center;
        const int64_t a = at / sps;
        const int phase = int(at % sps);
        const int64_t low = m_low[size_t(phase)];
        // Rounded up to count a last partial step: 10 samples at 4 per symbol and offset 1 give 3
        // lanes, for samples 1, 5 and 9.
        const int64_t lanes = (int64_t(count - offset) + sps - 1) / sps;
        // Lanes whose symbols wrap are summed one by one.
        const int64_t plainFrom = std::clamp(-(a + low), int64_t(0), lanes);
        // Lane m wraps below 0 while m < -(a + low), and past the end from m = symbols - a on.
        // With a = 1, low = -2, 10 symbols and 10 lanes, lanes 1 .. 8 are plain. Clamping to
        // plainFrom keeps the three runs disjoint, so each lane is written once.
        const int64_t plainTo = std::clamp(symbols - a, plainFrom, lanes);
        float *o = out + 2 * offset;
        for (int64_t m = 0; m < plainFrom; ++m)
            shapeOne(window, windowStart, phase, a + m, o + m * int64_t(stride));
        // The cast relies on std::complex<float> being laid out as its real part followed by its
        // imaginary part. The pointer starts at the first symbol of lane plainFrom.
        if (plainTo > plainFrom)
            kernel(reinterpret_cast<const float *>(window + (a + plainFrom + low - windowStart)),
                   m_pairs.data() + m_start[size_t(phase)], int(1 - low), size_t(plainTo - plainFrom),
                   o + plainFrom * int64_t(stride), stride);
        for (int64_t m = plainTo; m < lanes; ++m)
            shapeOne(window, windowStart, phase, a + m, o + m * int64_t(stride));
    }
}

} // namespace Tallisk
