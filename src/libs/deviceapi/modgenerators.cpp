#include "modulation.h"

#include <fftw/fftwtransform.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <random>

namespace dorvik {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr int kRefused = DORVIK_MOD_GENERATION_REFUSED;
constexpr double kMemoryWords = kMemoryBytes / 2;
constexpr double kCapBytes = 131072000.0;
constexpr int kAwgnTaps = 65;
constexpr uint32_t kAwgnSeed = 23;
// One fifth of 32,767: the noise gets this RMS value, so peaks saturate from about five sigma on.
constexpr double kAwgnScale = 6553.4;

using Complex = std::complex<double>;

// Rounding half away from zero, then 16 bits: above 32,767 saturates, below -32,767 gives -32,768.
int16_t Word(double v)
{
    const double r = std::round(v);
    if (r > 32767)
        return 32767;
    if (r < -32767)
        return -32768;
    return int16_t(r);
}

// Shape of the modulating signal at x in [0, 1).
double Shape(uint8_t shape, double x)
{
    switch (shape) {
    case 2: return x < 0.5 ? 1.0 : -1.0;
    case 3: return x <= 0.5 ? 4 * x - 1 : 3 - 4 * x;
    case 4: return 2 * x - 1;
    default: return std::sin(kTwoPi * x);
    }
}

double WrapPhase(double phi)
{
    // Reduced only past 1024 turns, which keeps a long sum precise without a remainder at every
    // sample.
    return std::abs(phi) > 2048 * kPi ? std::remainder(phi, kTwoPi) : phi;
}

// One period of n samples repeated to the buffer's minimum length; the
// generator writes I and Q of sample i.
template <typename Sample>
int FillBuffer(std::vector<int16_t> &buffer, int64_t n, double rate, Sample sample)
{
    // Callers pass n = 0 when they found no rate, so the refusal comes before sample is ever
    // called.
    if (n <= 0)
        return kRefused;
    const int64_t period = 2 * n;
    const int64_t minimum = rate < 1e8 ? 32768 : 131072;
    int64_t words = period;
    // 1000 samples at a rate below 1e8 are 2000 words; 32768 / 2000 + 1 = 17 copies make 34000. A
    // shorter period that divides the minimum exactly gets one copy more than needed.
    if (words < minimum)
        words *= minimum / words + 1;
    if (double(words) > kMemoryWords || words > INT32_MAX)
        return kRefused;
    try {
        buffer.assign(size_t(words), 0);
    } catch (const std::bad_alloc &) {
        return kRefused;
    }
    // Called once per sample in rising order, which FM, ramp and noise rely on because their
    // functions carry state from sample to sample. What a function leaves unwritten stays 0 from
    // the assign.
    for (int64_t i = 0; i < n; ++i)
        sample(i, buffer[size_t(2 * i)], buffer[size_t(2 * i + 1)]);
    for (int64_t j = period; j < words; ++j)
        buffer[size_t(j)] = buffer[size_t(j % period)];
    return 0;
}

// Rule A: the first power-of-two multiple of f in the domain.
double RatePowersOfTwo(double f)
{
    for (double k = 4; k <= kMemorySamples; k *= 2)
        if (InRateDomain(k * f))
            return k * f;
    return 0;
}

// The slack of 1e-12 keeps a product that equals a bound but for rounding. Capping at kRateMax
// leaves out kRateExtra, a single rate apart from the continuous range, which callers test on its
// own.
bool AcceptRate(double r, double lower, double upper)
{
    return r >= lower - std::abs(lower) * 1e-12 && r <= std::min(upper, kRateMax) + std::abs(upper) * 1e-12
           && r >= kRateMin - kRateMin * 1e-12;
}

bool ExtraRateFits(double step, int64_t minimumSamples, bool even)
{
    const double n = std::round(kRateExtra / step);
    return n >= double(minimumSamples) && (!even || std::fmod(n, 2) == 0)
           && std::abs(n * step - kRateExtra) <= 4e-4;
}

// Rule B: an even number of samples (at least six) per modulation period.
double RateEvenMultiple(double f, double d)
{
    // lower lies a hair above the span, so the rate exceeds it. With f = 1e6 and d = 4e6 the span
    // is 1e7: ten samples fall just short and eleven are odd, so n = 12, provided kRateMin is no
    // higher.
    const double span = 2 * (f + d);
    const double lower = std::max(kRateMin, span + std::max(span * 1e-12, 1e-9));
    const double upper = std::min(kMemorySamples * f, kRateExtra);
    double n = std::max(6.0, std::ceil(lower / f - 1e-12));
    if (std::fmod(n, 2) != 0)
        n += 1;
    if (AcceptRate(n * f, lower, upper))
        return n * f;
    if (lower <= kRateExtra && kRateExtra <= upper && ExtraRateFits(f, 6, true))
        return kRateExtra;
    return 0;
}

// Rule C: a multiple of the common step.
double RateCommonStep(double step, double lower)
{
    const double n = std::max(1.0, std::ceil(lower / step - 1e-12));
    if (AcceptRate(n * step, lower, kRateExtra))
        return n * step;
    if (lower <= kRateExtra && ExtraRateFits(step, 1, false))
        return kRateExtra;
    // No multiple of step fits, so the rate from here on need not be one. GenerateMultitone then
    // looks for a period with whole cycles and refuses if it finds none.
    if (lower <= kRateMin)
        return kRateMin;
    if (lower <= kRateMax)
        return lower;
    return lower <= kRateExtra ? kRateExtra : 0;
}

// Continued-fraction approximation with denominators up to maxDenominator.
bool Fraction(double x, double tolerance, double maxDenominator, double &num, double &den)
{
    // h1 / k1 is the current convergent and h0 / k0 the one before it. For 0.4 they run 0/1, 1/2,
    // 2/5, and the first within the tolerance is returned.
    double h0 = 0, h1 = 1, k0 = 1, k1 = 0, v = x;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(v);
        const double h2 = a * h1 + h0, k2 = a * k1 + k0;
        if (k2 > maxDenominator)
            return false;
        h0 = h1, h1 = h2, k0 = k1, k1 = k2;
        if (std::abs(x - h1 / k1) <= tolerance) {
            num = h1;
            den = k1;
            return true;
        }
        const double rest = v - a;
        if (rest <= 0)
            return false;
        v = 1 / rest;
    }
    return false;
}

uint64_t Denominator(double x)
{
    double num = 0, den = 0;
    if (Fraction(x, 1e-18, 1e9, num, den))
        return uint64_t(den);
    // With no close fraction, x is rounded to whole billionths: 1.5e-6 would become 1500 / 1e9,
    // with a reduced denominator of 2,000,000.
    const uint64_t n = uint64_t(std::llround(x * 1e9));
    return 1000000000ull / std::gcd(n, uint64_t(1000000000ull));
}

// Rule D: a rate that makes width and period whole numbers of samples.
double RatePulse(double w, double p)
{
    const uint64_t a = Denominator(w), b = Denominator(p);
    const uint64_t g = std::gcd(a, b);
    if (g == 0 || a / g > UINT64_MAX / std::max<uint64_t>(b, 1))
        return 0;
    // The least common multiple is the lowest rate that makes both whole: a width of 1e-6 and a
    // period of 1e-3 have denominators 1e6 and 1000, so q = 1e6. The test before it keeps the
    // product within 64 bits.
    const double q = double(a / g * b);
    // h grants the width at least 6 samples and the period at least 8. o holds one period within
    // memory, and cap also holds it to kCapBytes at four bytes a sample.
    const double h = std::max({kRateMin, 6 / w, 8 / p});
    const double o = std::min(kRateMax, kMemorySamples / p);
    const double cap = std::min(o, (std::min(kMemoryBytes, kCapBytes) / 4) / p);
    if (h <= cap) {
        // The largest multiple of q up to cap comes first, then the smallest one from h up to o.
        // Only after these come kRateExtra and rates that may leave fractions of a sample.
        const double t = std::floor(cap / q + 1e-12);
        if (t > 0 && q * t >= h - std::abs(h) * 1e-12)
            return q * t;
    }
    const double r = std::ceil(h / q - 1e-12) * q;
    if (h <= r && r <= o)
        return r;
    auto whole = [](double v) { return std::abs(v - std::round(v)) <= 1e-12 * std::max(1.0, std::abs(v)); };
    if (h <= kRateExtra
        && (h > kRateMax * (1 + 1e-12)
            || (whole(kRateExtra * w) && whole(kRateExtra * p) && std::round(kRateExtra * p) <= kMemorySamples)))
        return kRateExtra;
    return cap >= h ? cap : std::min(h, kRateMax);
}

// Rule E: about 1.25 times the span, a whole number of samples per period when possible.
double RateRamp(double span, double period)
{
    const double a = std::max(kRateMin, 1.25 * span);
    double rate = a <= kRateMin ? kRateMin : a <= kRateMax ? a : a <= kRateExtra ? kRateExtra : 0;
    if (rate > 0 && rate <= kRateMax) {
        // The sample count is rounded up and the rate bent to suit it: a span of 20.5e6 asks for
        // 25.625e6, a period of 1e-6 turns that into 26 samples, and the rate becomes 26e6 if the
        // range allows.
        const double g = std::ceil(rate * period);
        const double l = std::min(kMemorySamples, g);
        if (l / period <= kRateMax)
            rate = l / period;
    }
    return rate;
}

int GenerateAm(ModState &s, double *rate)
{
    const mod_am_params &p = s.amParams;
    *rate = RatePowersOfTwo(p.frequency);
    const int64_t n = *rate > 0 ? std::llround(*rate / p.frequency) : 0;
    return FillBuffer(s.samples, n, *rate, [&](int64_t i, int16_t &I, int16_t &Q) {
        // A depth of 100 swings from 0 to 32768, and Word saturates the top to 32767.
        I = Q = Word((Shape(p.shape, double(i) / n) * p.depth / 100 + 1) * 16384);
    });
}

int GenerateFm(ModState &s, double *rate)
{
    const mod_fm_params &p = s.fmParams;
    *rate = RateEvenMultiple(p.frequency, p.deviation);
    const int64_t n = *rate > 0 ? std::llround(*rate / p.frequency) : 0;
    double phi = 0;
    // With a rate of 0 this is infinite or NaN, but n is then 0 and FillBuffer refuses before
    // using it.
    const double step = kTwoPi * p.deviation / *rate;
    return FillBuffer(s.samples, n, *rate, [&](int64_t i, int16_t &I, int16_t &Q) {
        // The phase is summed, not computed from i, so it stays continuous when the frequency
        // jumps. n is even, so the two halves of a square wave cancel and the period closes on its
        // starting phase.
        phi = WrapPhase(phi + Shape(p.shape, double(i) / n) * step);
        I = Word(std::cos(phi) * 32767);
        Q = Word(std::sin(phi) * 32767);
    });
}

double Radians(double degrees) { return degrees * kPi / 180; }

int GeneratePm(ModState &s, double *rate)
{
    const mod_pm_params &p = s.pmParams;
    // A sine phase swing of delta radians deviates the frequency by up to f times delta, so that
    // product stands in for the deviation in Rule B.
    const double delta = Radians(p.deviation), offset = Radians(p.offset);
    *rate = RateEvenMultiple(p.frequency, p.frequency * delta);
    const int64_t n = *rate > 0 ? std::llround(*rate / p.frequency) : 0;
    return FillBuffer(s.samples, n, *rate, [&](int64_t i, int16_t &I, int16_t &Q) {
        const double phi = std::remainder(Shape(p.shape, double(i) / n) * delta + offset, kTwoPi);
        I = Word(std::cos(phi) * 32767);
        Q = Word(std::sin(phi) * 32767);
    });
}

int GeneratePulse(ModState &s, double *rate)
{
    const mod_pulse_params &p = s.pulseParams;
    *rate = RatePulse(p.width, p.period);
    if (!(*rate > 0))
        return kRefused;
    const int64_t n = std::llround(*rate * p.period);
    const int64_t k = std::min<int64_t>(std::llround(*rate * p.width), n);
    return FillBuffer(s.samples, n, *rate, [&](int64_t i, int16_t &I, int16_t &Q) {
        int16_t v = 0;
        // k = n gives a constant full level. Otherwise the pulse has half-height edges: k = 6
        // gives 0, 16384, four times 32767, 16384, then zeros.
        if (k >= n)
            v = 32767;
        else if (k == 2)
            v = i < 2 ? 16384 : 0;
        else if (i == 1 || i == k)
            v = 16384;
        else if (i >= 2 && i < k)
            v = 32767;
        I = Q = v;
    });
}

int GenerateRamp(ModState &s, double *rate)
{
    const mod_rampsweep_params &p = s.rampParams;
    const double R = RateRamp(p.span, p.period);
    *rate = R;
    if (!(R > 0))
        return kRefused;
    const int64_t n = std::llround(R * p.period);
    const int64_t k = std::min<int64_t>(std::llround(R * p.sweepTime), n);
    const int64_t m = std::min<int64_t>(k - 1, 4);
    // The ends are faded only where silence follows the sweep. With m = 4 the rise is 0, 0.146,
    // 0.5, 0.854 and then 1, and the fall mirrors it.
    const bool tapered = k < n && k > 1;
    auto taper = [&](int64_t i) {
        if (!tapered)
            return 1.0;
        const double rise = i < m ? (1 - std::cos(double(i) * kPi / double(m))) / 2 : 1.0;
        const double fall = k - 1 - i < m ? (1 - std::cos(double(k - 1 - i) * kPi / double(m))) / 2 : 1.0;
        return std::min(rise, fall);
    };
    double f = -p.span / 2, phi = 0;
    return FillBuffer(s.samples, n, R, [&](int64_t i, int16_t &I, int16_t &Q) {
        if (k == 1) {
            I = i == 0 ? 32767 : 0;
            return;
        }
        if (i >= k)
            return;
        const double a = 32767 * taper(i);
        I = Word(std::cos(phi) * a);
        Q = Word(std::sin(phi) * a);
        // The phase moves after the sample is written, so the sweep starts at phase 0. The
        // frequency starts at -span / 2 and gains one whole span over k samples.
        phi = WrapPhase(phi + f * kTwoPi / R);
        f += p.span / double(k);
    });
}

Complex Gaussian(std::mt19937 &random)
{
    // This is the Box-Muller method. The added half keeps u1 above 0, where the logarithm would be
    // infinite, and separate statements fix the order of the two draws, on which a repeatable
    // sequence depends.
    const double u1 = (double(random()) + 0.5) / 4294967296.0;
    const double u2 = (double(random()) + 0.5) / 4294967296.0;
    const double radius = std::sqrt(-2 * std::log(u1));
    return {radius * std::cos(kTwoPi * u2), radius * std::sin(kTwoPi * u2)};
}

// Filtered noise, sample by sample, the same for the same seed. The history is
// kept twice over so the filter reads it without wrapping.
class NoiseSource
{
public:
    explicit NoiseSource(const std::array<double, kAwgnTaps> &taps) : taps_(taps), random_(kAwgnSeed)
    {
        // The history starts full of noise, so the first output needs no run-in of the filter.
        for (int t = 0; t < kAwgnTaps; ++t)
            history_[size_t(t)] = history_[size_t(t + kAwgnTaps)] = Gaussian(random_);
    }
    Complex next()
    {
        double re = 0, im = 0;
        const Complex *h = history_.data() + position_;
        for (int t = 0; t < kAwgnTaps; ++t) {
            re += taps_[size_t(t)] * h[t].real();
            im += taps_[size_t(t)] * h[t].imag();
        }
        // The new draw replaces the oldest in both copies after the sum, so it first counts in the
        // next call. Because the halves are equal, 65 values in order of age can be read from each
        // position.
        history_[size_t(position_)] = history_[size_t(position_ + kAwgnTaps)] = Gaussian(random_);
        position_ = position_ + 1 == kAwgnTaps ? 0 : position_ + 1;
        return {re, im};
    }

private:
    // Held by reference, so the array must outlive the source and be normalised before the first
    // call.
    const std::array<double, kAwgnTaps> &taps_;
    std::mt19937 random_;
    std::array<Complex, 2 * kAwgnTaps> history_;
    int position_ = 0;
};

int GenerateAwgn(ModState &s, double *rate)
{
    const mod_awgn_params &p = s.awgnParams;
    double r = 1.25 * p.bandwidth;
    if (!InRateDomain(r))
        r = r > kRateMax ? kRateMax : kRateMin;
    *rate = r;
    const int64_t n = std::llround(r * p.duration);
    if (n <= 0)
        return kRefused;

    // Half the bandwidth as a fraction of the rate: 0.4 when the rate is 1.25 times the bandwidth,
    // less when the rate was raised to kRateMin.
    const double cutoff = std::clamp(p.bandwidth * 0.5 / r, 0.0, 0.499);
    std::array<double, kAwgnTaps> taps{};
    double sum = 0;
    for (int t = 0; t < kAwgnTaps; ++t) {
        // A sinc low-pass centred on tap 32 under a Blackman window. At c = 0 the quotient would
        // be 0 / 0, so its limit is used.
        const int c = t - 32;
        const double sinc = c == 0 ? 2 * cutoff : std::sin(kTwoPi * cutoff * c) / (kPi * c);
        const double window = 0.42 - 0.5 * std::cos(kTwoPi * t / 64) + 0.08 * std::cos(2 * kTwoPi * t / 64);
        taps[size_t(t)] = sinc * window;
        sum += taps[size_t(t)];
    }
    for (double &tap : taps)
        tap /= sum;

    double sumI = 0, sumQ = 0, sumI2 = 0, sumQ2 = 0;
    NoiseSource first(taps);
    for (int64_t i = 0; i < n; ++i) {
        const Complex y = first.next();
        sumI += y.real();
        sumQ += y.imag();
        sumI2 += y.real() * y.real();
        sumQ2 += y.imag() * y.imag();
    }
    const double mI = sumI / n, mQ = sumQ / n;
    const double sigma = std::sqrt(std::max(0.0, ((sumI2 / n - mI * mI) + (sumQ2 / n - mQ * mQ)) / 2));
    if (!(sigma > 0))
        return kRefused;
    NoiseSource second(taps);
    return FillBuffer(s.samples, n, r, [&](int64_t, int16_t &I, int16_t &Q) {
        const Complex y = second.next();
        I = Word((y.real() - mI) * kAwgnScale / sigma);
        Q = Word((y.imag() - mQ) * kAwgnScale / sigma);
    });
}

bool PowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

int GenerateMultitone(ModState &s, double *rate)
{
    const mod_multitone_params &p = s.multitoneParams;
    const int32_t N = p.toneCount;
    std::vector<int32_t> active;
    if (p.activeCount == N) {
        active.resize(size_t(N));
        std::iota(active.begin(), active.end(), 0);
    } else {
        active = s.activeTones;
    }
    if (active.empty())
        return kRefused;
    // Offsets as multiples of a unit: D for odd N, D / 2 for even N.
    const bool odd = N % 2 == 1;
    const double unit = odd ? p.spacing : p.spacing / 2;
    // N = 5 gives -2 to 2 in whole spacings, and N = 4 gives -3, -1, 1, 3 in half spacings.
    auto multiplier = [&](int32_t k) { return odd ? int64_t(k) - (N - 1) / 2 : 2 * int64_t(k) - N + 1; };
    int64_t g = 0, widest = 0;
    for (int32_t k : active) {
        const int64_t m = multiplier(k);
        // A common divisor widens the step: tones 0 and 4 of 5 have multipliers -2 and 2, so the
        // step is two spacings. The centre tone alone leaves g at 0, which counts as 1 below.
        g = std::gcd(g, std::abs(m));
        widest = std::max(widest, std::abs(m));
    }
    const double step = double(g == 0 ? 1 : g) * unit;
    *rate = RateCommonStep(step, std::max(kRateMin, 2.5 * double(widest) * unit));
    if (!(*rate > 0))
        return kRefused;

    // Period: a whole number of steps, a power of two where the step allows.
    const double fmin = *rate < 1e8 ? 16384 : 65536;
    double num = 0, den = 0;
    double F = 0;
    if (Fraction(step / *rate, 1e-12, kMemorySamples, num, den) && den > 1) {
        // den samples hold whole cycles of the step, so F has to be a multiple of den. A step of
        // 1e4 at 4.096e7 gives den = 4096 and f0 = 409600, hence F = 524288, memory allowing. For
        // other denominators F is rounded up to a multiple, or down at the memory limit.
        const double f0 = std::min(kMemorySamples, std::max({den, fmin, std::ceil(*rate / 100)}));
        if (PowerOfTwo(uint64_t(den))) {
            F = std::exp2(std::ceil(std::log2(f0)));
            if (F > kMemorySamples)
                F = 0;
        } else {
            F = std::ceil(f0 / den) * den;
            if (F > kMemorySamples)
                F = std::floor(kMemorySamples / den) * den;
        }
    } else {
        F = std::min(std::max(fmin, std::ceil(*rate / step)), kMemorySamples);
    }
    const double cycles = F * step / *rate;
    // Without whole cycles the phase would jump where FillBuffer repeats the period, so such a
    // length is refused.
    if (F < 2 || std::abs(cycles - std::round(cycles)) > 1e-9 * std::max(1.0, cycles))
        return kRefused;
    const int64_t period = int64_t(F);

    std::vector<double> phases(size_t(N), 0.0);
    if (p.phaseMode == 1) {
        std::mt19937 random(uint32_t(p.seed));
        // Phases are drawn for all N tones, active or not, so a tone keeps its phase when others
        // are switched off. The fmod turns a quotient that rounds to 1 back into 0.
        for (double &phi : phases) {
            const double x1 = double(random()), x2 = double(random());
            phi = std::fmod(kTwoPi * ((x1 + x2 * 4294967296.0) / 18446744073709551616.0), kTwoPi);
        }
    } else if (p.phaseMode == 2) {
        // Phases that grow with the square of k keep the tones from peaking together. The added 4
        // pi N is a whole number of turns and keeps the value non-negative.
        for (int32_t k = 0; k < N; ++k)
            phases[size_t(k)] = std::fmod(double(k - 1) * k * kPi / N + 4 * kPi * N, kTwoPi);
    }

    struct Tone
    {
        int64_t bin;
        Complex coefficient;
    };
    std::vector<Tone> tones;
    Complex dc = 0;
    for (int32_t k : active) {
        const double offset = double(multiplier(k)) * unit;
        int64_t bin = std::llround(F * offset / *rate) % period;
        // Negative offsets wrap to the upper end: bin -2 of 16 becomes 14.
        if (bin < 0)
            bin += period;
        const Complex c = std::polar(1.0, phases[size_t(k)]);
        tones.push_back({bin, c});
        if (multiplier(k) == 0)
            dc = c;
    }
    std::stable_sort(tones.begin(), tones.end(), [](const Tone &a, const Tone &b) { return a.bin < b.bin; });

    // One inverse transform of the period, whatever its length: tones sharing
    // a bin add up there first.
    std::unique_ptr<Fftw::Transform<double>> transform;
    try {
        transform = std::make_unique<Fftw::Transform<double>>(size_t(period), Fftw::Inverse);
    } catch (const std::exception &) { // memory, or a plan FFTW would not make
        return kRefused;
    }
    Complex *const x = transform->data();
    // Filled only once the transform exists, as FFTW planning may overwrite its array. x belongs
    // to transform, which has to live until the samples are written.
    std::fill(x, x + period, Complex(0, 0));
    for (const Tone &t : tones)
        x[t.bin] += t.coefficient;
    transform->inverse();

    Complex mean = 0;
    for (int64_t t = 0; t < period; ++t)
        mean += x[t];
    mean /= F;
    double peak = 0;
    for (int64_t t = 0; t < period; ++t) {
        x[t] = x[t] - mean + dc;
        peak = std::max({peak, std::abs(x[t].real()), std::abs(x[t].imag())});
    }
    const double scale = peak > 0 ? 32767 / peak : 0;
    auto word = [](double v) { return int16_t(std::clamp(std::round(v), -32767.0, 32767.0)); };
    return FillBuffer(s.samples, period, *rate, [&](int64_t t, int16_t &I, int16_t &Q) {
        I = word(scale * x[t].real());
        Q = word(scale * x[t].imag());
    });
}

} // namespace

bool InRateDomain(double rate)
{
    return (rate >= kRateMin - kRateMin * 1e-12 && rate <= kRateMax + kRateMax * 1e-12)
           || std::abs(rate - kRateExtra) <= 4e-4;
}

int ConfigurePulse(mod_pulse_params &p)
{
    // The comparison is false for NaN, which therefore takes the minimum as well. The width is cut
    // to the period only after the period has been bounded.
    p.width = p.width >= 1.5e-8 ? p.width : 1.5e-8;
    p.period = p.period >= 2e-8 ? std::min(p.period, 1.0) : 2e-8;
    p.width = std::min(p.width, p.period);
    const double R = RatePulse(p.width, p.period);
    if (!(R > 0))
        return kRefused;
    // Both times become whole samples at R. The period gets at least 8 and, where that allows, no
    // more than one second or the memory holds; the width gets at least 6 and is otherwise held to
    // P.
    const double P = std::max({8.0, std::ceil(2e-8 * R - 1e-12),
                               std::min({double(std::llround(R * p.period)), std::floor(R + 1e-12), kMemorySamples})});
    const double W = std::max({6.0, std::ceil(1.5e-8 * R - 1e-12), std::min(double(std::llround(R * p.width)), P)});
    p.width = W / R;
    p.period = P / R;
    return 0;
}

void ConfigurePm(mod_pm_params &p)
{
    p.frequency = p.frequency >= 1 ? std::min(p.frequency, 1e7) : 1;
    p.deviation = p.deviation > 0 ? std::min(p.deviation, 360.0) : 0;
    p.offset = std::isfinite(p.offset) ? std::remainder(p.offset, 360.0) : 0;
    p.shape = p.shape >= 1 && p.shape <= 4 ? p.shape : 1;
    const double delta = Radians(p.deviation);
    if (RateEvenMultiple(p.frequency, p.frequency * delta) <= 0) {
        // The smallest even count above 2 (delta + 1), but at least six: 360 degrees give delta =
        // 6.28 and a floor of 7, so 16 samples. The frequency is then lowered until that many fit
        // under kRateMax.
        const double nmin = std::max(6.0, 2 * (std::floor(delta + 1 + 1e-9) + 1));
        p.frequency = std::min(p.frequency, kRateMax / nmin);
    }
}

void ConfigureRamp(mod_rampsweep_params &p)
{
    if (!std::isfinite(p.span) || p.span <= 0)
        p.span = 2e7;
    p.span = std::clamp(p.span, 1000.0, 3.2e8);
    // A span whose rate would fall between kRateMax and kRateExtra is lowered to the widest one
    // kRateMax carries. Rates under kRateMin are left alone because RateRamp raises them.
    if (1.25 * p.span >= kRateMin && !InRateDomain(1.25 * p.span))
        p.span = std::max(kRateMax / 1.25, 1000.0);
    double r = std::max(kRateMin, 1.25 * p.span);
    if (r > kRateMax)
        r = kRateExtra;
    if (!std::isfinite(p.period) || p.period <= 0)
        p.period = 0.001;
    p.period = std::clamp(p.period, 1e-6, kMemorySamples / r);
    if (!std::isfinite(p.sweepTime) || p.sweepTime <= 0)
        p.sweepTime = 0.001;
    p.sweepTime = std::max(p.sweepTime, 1e-6);
    const double R = RateRamp(p.span, p.period);
    // The sweep is rounded to whole samples at the rate GenerateRamp will use, from one sample up
    // to the full period.
    if (R > 0)
        p.sweepTime = std::min(std::max(1.0, std::round(p.period * R)),
                               std::max(1.0, std::round(R * std::min(p.period, p.sweepTime))))
                      / R;
}

void ConfigureAwgn(mod_awgn_params &p)
{
    p.bandwidth = p.bandwidth >= 50000 ? std::min(p.bandwidth, 3.2e8) : 50000;
    double r = 1.25 * p.bandwidth;
    if (r >= kRateMin && !InRateDomain(r)) {
        r = kRateMax;
        p.bandwidth = kRateMax / 1.25;
    }
    p.duration = p.duration > 1e-4 ? std::min(p.duration, kMemorySamples / r) : 1e-4;
    // Makes the duration a whole number of samples, at least one, at the rate derived from the
    // bandwidth.
    p.duration = std::max(1.0, std::round(p.duration * r)) / r;
}

// A generator may set *rate and still refuse when the buffer does not fit, so callers go by the
// returned status, not by the rate.
int GenerateInHouse(ModState &s, double *rate)
{
    *rate = 0;
    switch (s.type) {
    case kModAm: return GenerateAm(s, rate);
    case kModFm: return GenerateFm(s, rate);
    case kModPm: return GeneratePm(s, rate);
    case kModPulse: return GeneratePulse(s, rate);
    case kModRampSweep: return GenerateRamp(s, rate);
    case kModAwgn: return GenerateAwgn(s, rate);
    case kModMultitone: return GenerateMultitone(s, rate);
    default: return kRefused;
    }
}

} // namespace dorvik
