#include "awgnkind.h"

#include "../modulationshape.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace VYRN {
namespace AwgnModule {

namespace {

constexpr int kHistory = kAwgnTaps - 1;
constexpr int kCentre = kAwgnTaps / 2;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;
constexpr double kTargetRms = 6553.4; // 0.2 x 32767

// The nearest integer, halves away from zero, within the 16-bit range, for finite values:
// what sampleWord gives, without a call or a branch that noise would mispredict.
inline short roundedWord(double value)
{
    const double limited = std::min(std::max(value, -32768.0), 32767.0);
    const int whole = static_cast<int>(limited); // towards zero
    const double fraction = limited - double(whole);
    return short(whole + int(fraction >= 0.5) - int(fraction <= -0.5));
}

} // namespace

AwgnTaps designAwgnLowPass(double bandwidth, double sampleRate)
{
    const double fc = std::clamp(bandwidth * 0.5 / sampleRate, 0.0, 0.499);
    AwgnTaps taps;
    double sum = 0;
    for (int i = 0; i < kAwgnTaps; ++i) {
        const int m = i - kCentre;
        const double ideal = m == 0 ? 2 * fc : std::sin(kTwoPi * fc * m) / (kPi * m);
        const double window = 0.42 - 0.5 * std::cos(kTwoPi * i / (kAwgnTaps - 1))
                              + 0.08 * std::cos(2 * kTwoPi * i / (kAwgnTaps - 1));
        taps[i] = window * ideal;
        sum += taps[i];
    }
    if (std::abs(sum) > 0) {
        for (double &tap : taps)
            tap /= sum;
    }
    return taps;
}

namespace {

// Each output summed tap by tap, as a ring of 65 inputs would add it.
void filterOutputs(const double *xi, const double *xq, double *yi, double *yq, int from, int to, const double *h)
{
    for (int i = from; i < to; ++i) {
        double sumI = h[0] * xi[i];
        double sumQ = h[0] * xq[i];
        for (int k = 1; k < kAwgnTaps; ++k) {
            sumI += h[k] * xi[i + k];
            sumQ += h[k] * xq[i + k];
        }
        yi[i] = sumI;
        yq[i] = sumQ;
    }
}

} // namespace

#if defined(__GNUC__)
namespace {

// Lanes of doubles, and the same read or written where they lie, at any alignment. The
// sizes are spelled out: the compiler takes no vector size from a template argument.
template <int Bytes>
struct LaneTypes;
template <>
struct LaneTypes<16>
{
    using Lanes = double __attribute__((vector_size(16)));
    using At = double __attribute__((vector_size(16), aligned(8), may_alias));
};
template <>
struct LaneTypes<32>
{
    using Lanes = double __attribute__((vector_size(32)));
    using At = double __attribute__((vector_size(32), aligned(8), may_alias));
};
template <>
struct LaneTypes<64>
{
    using Lanes = double __attribute__((vector_size(64)));
    using At = double __attribute__((vector_size(64), aligned(8), may_alias));
};

// Sixteen outputs of I and of Q at a time, held in registers while the 65 taps run over
// them; lane by lane the sums are the scalar ones in the same order, so every build and
// every processor gives the same samples. Returns how many outputs it made.
template <int Bytes>
__attribute__((always_inline)) inline int filterTiles(const double *xi, const double *xq, double *yi, double *yq,
                                                      int count, const double *h)
{
    using Lanes = typename LaneTypes<Bytes>::Lanes;
    using At = typename LaneTypes<Bytes>::At;
    constexpr int kLanes = Bytes / 8;
    constexpr int kVectors = 16 / kLanes;
    const auto at = [](const double *p) -> const At & { return *reinterpret_cast<const At *>(p); };
    int start = 0;
    for (; start + 16 <= count; start += 16) {
        const double *inI = xi + start;
        const double *inQ = xq + start;
        Lanes sumI[kVectors];
        Lanes sumQ[kVectors];
        Lanes tap = Lanes{} + h[0];
        for (int v = 0; v < kVectors; ++v) {
            sumI[v] = tap * at(inI + v * kLanes);
            sumQ[v] = tap * at(inQ + v * kLanes);
        }
        for (int k = 1; k < kAwgnTaps; ++k) {
            tap = Lanes{} + h[k];
            for (int v = 0; v < kVectors; ++v) {
                sumI[v] += tap * at(inI + k + v * kLanes);
                sumQ[v] += tap * at(inQ + k + v * kLanes);
            }
        }
        for (int v = 0; v < kVectors; ++v) {
            *reinterpret_cast<At *>(yi + start + v * kLanes) = sumI[v];
            *reinterpret_cast<At *>(yq + start + v * kLanes) = sumQ[v];
        }
    }
    return start;
}

#if defined(__x86_64__)
// Four, or eight, lanes per operation where AVX2, or AVX-512, is present. The file is
// built without fused multiply-adds, which would round differently. The noise source's
// SSE code after them would otherwise pay for the dirty upper halves.
__attribute__((target("avx2"))) int filterTilesAvx2(const double *xi, const double *xq, double *yi, double *yq,
                                                    int count, const double *h)
{
    const int done = filterTiles<32>(xi, xq, yi, yq, count, h);
    _mm256_zeroupper();
    return done;
}

__attribute__((target("avx512f"))) int filterTilesAvx512(const double *xi, const double *xq, double *yi, double *yq,
                                                         int count, const double *h)
{
    const int done = filterTiles<64>(xi, xq, yi, yq, count, h);
    _mm256_zeroupper();
    return done;
}

int filterTilesHere(const double *xi, const double *xq, double *yi, double *yq, int count, const double *h)
{
    static const int level = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    if (level == 2)
        return filterTilesAvx512(xi, xq, yi, yq, count, h);
    if (level == 1)
        return filterTilesAvx2(xi, xq, yi, yq, count, h);
    return filterTiles<16>(xi, xq, yi, yq, count, h);
}
#else
int filterTilesHere(const double *xi, const double *xq, double *yi, double *yq, int count, const double *h)
{
    return filterTiles<16>(xi, xq, yi, yq, count, h);
}
#endif

} // namespace

void filterAwgnBlock(const double *xi, const double *xq, double *yi, double *yq, int count, const AwgnTaps &taps)
{
    const int done = filterTilesHere(xi, xq, yi, yq, count, taps.data());
    filterOutputs(xi, xq, yi, yq, done, count, taps.data());
}
#else
void filterAwgnBlock(const double *xi, const double *xq, double *yi, double *yq, int count, const AwgnTaps &taps)
{
    filterOutputs(xi, xq, yi, yq, 0, count, taps.data());
}
#endif

FilteredAwgn::FilteredAwgn(const AwgnTaps &taps)
    : m_taps(taps)
    , m_source(23)
    , m_i(kHistory + kBlock)
    , m_q(kHistory + kBlock)
{
    draw(0, kHistory);
}

// Box-Muller: two 32-bit draws give one complex Gaussian sample.
void FilteredAwgn::draw(int from, int count)
{
    for (int n = from; n < from + count; ++n) {
        const double u1 = double(m_source());
        const double u2 = double(m_source());
        const double r = std::sqrt(-2 * std::log((u1 + 0.5) * kTwoToMinus32));
        const double theta = kTwoPi * (u2 + 0.5) * kTwoToMinus32;
        m_i[n] = r * std::cos(theta);
        m_q[n] = r * std::sin(theta);
    }
}

void FilteredAwgn::next(double *i, double *q, int count)
{
    draw(kHistory, count);
    filterAwgnBlock(m_i.data(), m_q.data(), i, q, count, m_taps);
    // The block's last 64 inputs start the next one.
    std::memmove(m_i.data(), m_i.data() + count, kHistory * sizeof(double));
    std::memmove(m_q.data(), m_q.data() + count, kHistory * sizeof(double));
}

AwgnStatistics measureFilteredNoise(quint64 n, const AwgnTaps &taps)
{
    FilteredAwgn noise(taps);
    double i[FilteredAwgn::kBlock];
    double q[FilteredAwgn::kBlock];
    double sumI = 0, sumQ = 0, squaresI = 0, squaresQ = 0;
    for (quint64 done = 0; done < n;) {
        const int count = int(std::min<quint64>(n - done, FilteredAwgn::kBlock));
        noise.next(i, q, count);
        for (int j = 0; j < count; ++j) {
            sumI += i[j];
            sumQ += q[j];
            squaresI += i[j] * i[j];
            squaresQ += q[j] * q[j];
        }
        done += quint64(count);
    }
    AwgnStatistics statistics;
    if (n == 0)
        return statistics;
    const double count = double(n);
    statistics.meanI = sumI / count;
    statistics.meanQ = sumQ / count;
    const double variance = ((squaresQ / count - statistics.meanQ * statistics.meanQ)
                             + (squaresI / count - statistics.meanI * statistics.meanI))
                            / 2;
    statistics.rms = std::sqrt(std::max(variance, 0.0));
    return statistics;
}

void fillAwgnWaveform(short *words, quint64 n, const AwgnTaps &taps, const AwgnStatistics &statistics)
{
    FilteredAwgn noise(taps);
    double i[FilteredAwgn::kBlock];
    double q[FilteredAwgn::kBlock];
    const double scale = kTargetRms / statistics.rms;
    for (quint64 done = 0; done < n;) {
        const int count = int(std::min<quint64>(n - done, FilteredAwgn::kBlock));
        noise.next(i, q, count);
        short *out = words + 2 * done;
        for (int j = 0; j < count; ++j) {
            out[2 * j] = roundedWord((i[j] - statistics.meanI) * scale);
            out[2 * j + 1] = roundedWord((q[j] - statistics.meanQ) * scale);
        }
        done += quint64(count);
    }
}

AwgnProfile AwgnKind::clamped(AwgnProfile profile)
{
    profile.Bandwith = std::isnan(profile.Bandwith) ? 50000 : std::max(profile.Bandwith, 50000.0);
    profile.Length = std::isnan(profile.Length) ? 1e-4 : std::max(profile.Length, 1e-4);
    return profile;
}

bool AwgnKind::matchesPlan(const AwgnProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan)
{
    const double samples = plan.sampleRate * profile.Length;
    // A count beyond any layout matches none.
    if (!(samples < 9.2e18))
        return false;
    const long long n = std::max<long long>(std::llround(samples), 1);
    return n >= 2 && quint64(n) == plan.layout.sampleCount;
}

QString AwgnKind::fillPeriod(short *words, quint64 sampleCount, double sampleRate, const AwgnProfile &profile)
{
    const AwgnTaps taps = designAwgnLowPass(profile.Bandwith, sampleRate);
    const AwgnStatistics statistics = measureFilteredNoise(sampleCount, taps);
    if (!(statistics.rms > 0))
        return QCoreApplication::translate("VYRN::GeneratedWaveform", "AWGN waveform RMS is invalid");
    fillAwgnWaveform(words, sampleCount, taps, statistics);
    return {};
}

} // namespace AwgnModule
} // namespace VYRN
