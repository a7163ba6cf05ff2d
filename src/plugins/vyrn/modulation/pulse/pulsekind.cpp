/*
 * Turns a wanted pulse width and period into a sample rate and whole sample counts the device can
 * play, and writes one such period as I/Q words. resolvePulsePlan first brings the times within
 * limits, then uses approximateRational to seek a rate at which both are whole samples. Failing
 * that, it tries 400 MHz and then a rate that needs rounding, and reports the times that result.
 * fillPeriod works from the plan's counts alone, so matchesPlan is what ties a profile to a plan.
 */
#include "pulsekind.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace VYRN {
namespace PulseModule {
namespace {

using GeneratedPlayback::nearlyEqual;

constexpr double kSmallestTime = std::numeric_limits<double>::min();
constexpr double k400MHz = 400000000.0;
// 2^64 and 2^63: the sample counts an unsigned and a signed 64-bit integer can hold.
constexpr double kCountLimit = 18446744073709551616.0;
constexpr double kSignedLimit = 9223372036854775808.0;
constexpr quint64 kPulseLargestCount = quint64(std::numeric_limits<qint64>::max());
// The device prefers periods within this many bytes even when it holds more.
constexpr quint64 kPreferredBytes = 131072000;

// Zero, negative, NaN and infinite times all become the smallest normal double, so the result is
// always positive; infinity does not become the 1 second cap.
double sanitizedTime(double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0) || seconds < kSmallestTime)
        return kSmallestTime;
    return std::min(seconds, 1.0);
}

// Samples of x seconds at rate, by the given rounding; none unless both are positive
// and finite and the product is a count an unsigned 64-bit integer holds.
template <typename Round>
std::optional<quint64> toSamples(double x, double rate, Round round)
{
    if (!(x > 0) || !(rate > 0) || !std::isfinite(x) || !std::isfinite(rate))
        return std::nullopt;
    const double product = x * rate;
    if (!(product >= 0) || product > kCountLimit)
        return std::nullopt;
    const double count = round(product);
    // A count of exactly 2^64 passes the test above but does not fit the integer, so it is held at
    // the largest value instead of being converted.
    return count >= kCountLimit ? std::numeric_limits<quint64>::max() : quint64(count);
}

std::optional<quint64> roundToSamples(double x, double rate)
{
    return toSamples(x, rate, [](double p) { return std::floor(p + 0.5); });
}

std::optional<quint64> ceilToSamples(double x, double rate)
{
    // The small allowance absorbs rounding noise in the product: 6.0000000000005 gives 6, not 7.
    return toSamples(x, rate, [](double p) { return std::max(0.0, std::ceil(p - 1e-12)); });
}

bool isWholeSamples(double x, double rate)
{
    const std::optional<quint64> count = roundToSamples(x, rate);
    return count && nearlyEqual(double(*count), x * rate);
}

bool hasDiscrete400MHz(const Core::SampleRateDomain &domain)
{
    return std::any_of(domain.discreteRates.cbegin(), domain.discreteRates.cend(),
                       [](double rate) { return nearlyEqual(rate, k400MHz); });
}

// (q1 / gcd) x q2, or 0 when that passes the signed 64-bit range.
qint64 leastCommonMultiple(qint64 a, qint64 b)
{
    // Dividing before multiplying keeps the product as small as it can be: for 4 and 6, 4 / 2 x 6
    // = 12. Both arguments must be at least 1, which the caller checks.
    const qint64 reduced = a / std::gcd(a, b);
    qint64 product = 0;
    return __builtin_mul_overflow(reduced, b, &product) ? 0 : product;
}

} // namespace

bool PulseGenerationPlan::isValid() const
{
    return WaveformGenerationPlan::isValid() && widthSamples >= 6 && periodSamples >= 8
           && periodSamples >= widthSamples && layout.sampleCount == periodSamples;
}

PulseProfile sanitizePulseTiming(PulseProfile timing)
{
    timing.Width = sanitizedTime(timing.Width);
    timing.Period = sanitizedTime(timing.Period);
    // Comes after both times are limited, so the width can never exceed the final period.
    timing.Width = std::min(timing.Width, timing.Period);
    return timing;
}

// Finds a fraction close to x by continued fractions, stopping at the first convergent within
// tolerance. With a small tolerance, 2.25 gives 2/1, then the remainder 1 / 0.25 = 4 gives (4 x 2
// + 1) / (4 x 1 + 0) = 9/4.
Rational approximateRational(double x, double tolerance, qint64 largestDenominator)
{
    if (x == 0 || std::isnan(x))
        return {0, 1};
    const double magnitude = std::abs(x);
    const qint64 sign = x < 0 ? -1 : 1;
    const double whole = std::floor(magnitude);
    Rational result;
    if (magnitude - whole < tolerance) {
        result.numerator = whole >= kSignedLimit ? std::numeric_limits<qint64>::max() : qint64(whole);
    } else {
        // Convergents h/k of the expansion: h = a h1 + h0, k = a k1 + k0.
        long double h0 = 0, h1 = 1, k0 = 1, k1 = 0;
        bool taken = false;
        double remainder = magnitude;
        for (;;) {
            const long double a = std::floor(remainder);
            const long double h = a * h1 + h0;
            const long double k = a * k1 + k0;
            // Leaves before the new pair is stored, so h1/k1 still holds the last convergent that
            // fits both limits.
            if (k > largestDenominator || h >= kSignedLimit)
                break;
            taken = true;
            h0 = h1;
            h1 = h;
            k0 = k1;
            k1 = k;
            const double fraction = remainder - double(a);
            if (fraction < tolerance || std::abs(magnitude - double(h / k)) <= tolerance)
                break;
            remainder = 1 / fraction;
        }
        if (taken) {
            result = {qint64(h1), qint64(k1)};
        } else {
            // Reached when not even the first convergent fits. The value is then written in
            // billionths, with the numerator capped at the largest double below 2^63 so that
            // llround stays in range.
            result.denominator = 1000000000;
            result.numerator = std::llround(std::min(magnitude * 1e9, kSignedLimit - 1024));
        }
    }
    result.numerator *= sign;
    const qint64 divisor = std::gcd(result.numerator, result.denominator);
    if (divisor > 1) {
        result.numerator /= divisor;
        result.denominator /= divisor;
    }
    return result;
}

// Every failure returns the untouched none; valid is set only at the end, once the rate, both
// counts and the layout have been accepted.
PulsePlanResult resolvePulsePlan(double width, double period, const Core::PlaybackCapabilities &caps)
{
    PulsePlanResult none;
    const Core::PlaybackCapabilities effective = GeneratedPlayback::effectivePlaybackCapabilities(caps);
    const Core::SampleRateDomain &domain = effective.sampleRates;
    if (!(width > 0) || !(period > 0) || !std::isfinite(width) || !std::isfinite(period)
        || effective.alignmentBytes == 0)
        return none;

    // Rates of 400 MHz make shorter pulses possible.
    const bool fast = hasDiscrete400MHz(domain);
    // At 400 MHz these minimums are 1.5e-8 x 4e8 = 6 samples of width and 2e-8 x 4e8 = 8 of
    // period, the least that isValid accepts.
    const double minimumWidth = fast ? 1.5e-8 : 4.8e-8;
    const double minimumPeriod = fast ? 2e-8 : 9.6e-8;
    // The period is settled first because it caps the width. Without 400 MHz, a period of 15 ns
    // becomes 96 ns and a width of 10 ns becomes 48 ns.
    const double t1 = period > 1 ? 1.0 : std::max(period, minimumPeriod);
    const double w = std::min(width > 1 ? 1.0 : std::max(width, minimumWidth), t1);

    // One alignment unit counts as one sample: with 4 bytes, the preferred limit is 131072000 / 4
    // = 32768000 samples.
    const quint64 maxSamples = effective.maxPayloadBytes / effective.alignmentBytes;
    const quint64 preferredSamples = std::min(effective.maxPayloadBytes, kPreferredBytes) / effective.alignmentBytes;
    if (maxSamples < 8 || preferredSamples == 0)
        return none;

    // Holds the ranges without the single rates, so the minimum and maximum below describe the
    // ranges alone.
    Core::SampleRateDomain ranges;
    ranges.ranges = domain.ranges;
    const double lowestRange = ranges.minimum();
    const double highestRange = ranges.maximum();
    // Below this rate the width would have fewer than 6 samples or the period fewer than 8. For 1
    // us and 2 us the bounds are 6 MHz and 4 MHz, so 6 MHz counts.
    const double lowest = std::max({domain.minimum(), 6 / w, 8 / t1});

    // Any multiple of the lcm of the denominators makes both whole samples.
    std::optional<double> rate;
    // For 0.25 s and 0.5 s the fractions are 1/4 and 1/2, so the step is 4 Hz; a rate of 4m Hz
    // gives m and 2m samples.
    const Rational widthFraction = approximateRational(w);
    const Rational periodFraction = approximateRational(t1);
    qint64 step = 0;
    if (widthFraction.denominator >= 1 && periodFraction.denominator >= 1)
        step = leastCommonMultiple(widthFraction.denominator, periodFraction.denominator);
    if (widthFraction.numerator >= 1 && periodFraction.numerator >= 1 && step >= 1 && !ranges.isEmpty()) {
        const double upper = std::min(double(maxSamples) / t1, highestRange);
        const double preferredUpper = std::min(double(preferredSamples) / t1, upper);
        // The highest rate within the preferred size wins. If there is none, the lowest one up to
        // the device's full limit is taken, which passes the preferred size by as little as
        // possible.
        rate = GeneratedPlayback::highestAlignedRateInDomain(ranges, double(step), lowest, preferredUpper, 1, 1);
        if (!rate)
            rate = GeneratedPlayback::lowestAlignedRateInDomain(ranges, double(step), lowest, upper, 1, 1);
    }
    if (!rate && fast && domain.contains(k400MHz)) {
        // When the ranges end below the lowest usable rate, 400 MHz is taken even if the times
        // must be rounded. Otherwise it has to give whole samples and a period that fits.
        const bool above = ranges.isEmpty() || lowest > highestRange * 1.000000000001;
        const bool whole = isWholeSamples(w, k400MHz) && isWholeSamples(t1, k400MHz);
        const std::optional<quint64> periodAt400 = roundToSamples(t1, k400MHz);
        const bool fits = periodAt400 && *periodAt400 <= maxSamples;
        if (lowest <= k400MHz && (above || (whole && fits)))
            rate = k400MHz;
    }
    if (!rate) {
        if (ranges.isEmpty() || !(lowestRange > 0) || lowestRange > highestRange)
            return none;
        // The last resort gives up whole samples: the highest rate that keeps the period within
        // the preferred size, else the lowest usable rate, else the top of the ranges.
        const double preferred = std::min(double(preferredSamples) / t1, highestRange);
        double chosen = preferred >= lowest ? preferred : (highestRange >= lowest ? lowest : highestRange);
        rate = std::max(chosen, lowestRange);
    }

    // The rate found is checked; a failure here ends the search.
    const double c = *rate;
    // The last resort looks only at the outer ends of the ranges, so its rate can fall in a gap
    // between two of them.
    if (!domain.contains(c))
        return none;
    const std::optional<quint64> periodSamples = roundToSamples(t1, c);
    const std::optional<quint64> fewestPeriod = ceilToSamples(minimumPeriod, c);
    const std::optional<quint64> perSecond = toSamples(1.0, c + 1e-12, [](double p) { return std::floor(p); });
    if (!periodSamples || !fewestPeriod || !perSecond)
        return none;
    const quint64 lo = std::max<quint64>(8, *fewestPeriod);
    // The period is held to one second of samples as well as to the device's memory.
    const quint64 hi = std::min(*perSecond, maxSamples);
    if (lo > hi)
        return none;
    const quint64 n = std::clamp(*periodSamples, lo, hi);
    const std::optional<quint64> widthSamples = roundToSamples(w, c);
    const std::optional<quint64> fewestWidth = ceilToSamples(minimumWidth, c);
    if (!widthSamples || !fewestWidth)
        return none;
    const quint64 lo2 = std::max<quint64>(6, *fewestWidth);
    // Also guarantees lo2 <= n, which std::clamp requires for the width below.
    if (lo2 > n || n > kPulseLargestCount)
        return none;
    PulsePlanResult result;
    result.plan.sampleRate = c;
    if (!GeneratedPlayback::buildPlaybackLayout(n, c, effective, &result.plan.layout, nullptr))
        return none;
    result.plan.widthSamples = std::clamp(*widthSamples, lo2, n);
    result.plan.periodSamples = n;
    // The times are worked back from the counts. At 100 MHz a period of 1.004 us rounds from 100.4
    // to 100 samples, so 1 us is reported and changed is true.
    result.width = double(result.plan.widthSamples) / c;
    result.period = double(n) / c;
    result.changed = !(nearlyEqual(width, result.width) && nearlyEqual(period, result.period));
    result.valid = true;
    return result;
}

bool PulseKind::matchesPlan(const PulseProfile &profile, const PulseGenerationPlan &plan)
{
    // Compares times rather than counts, so a profile matches once it holds the width and period
    // that resolvePulsePlan returned.
    return nearlyEqual(double(plan.widthSamples) / plan.sampleRate, profile.Width)
           && nearlyEqual(double(plan.periodSamples) / plan.sampleRate, profile.Period);
}

void PulseKind::fillPeriod(short *words, const PulseGenerationPlan &plan, const PulseProfile &)
{
    const quint64 c = plan.widthSamples;
    const quint64 n = plan.periodSamples;
    const auto set = [words](quint64 sample, short level) {
        words[2 * sample] = level;
        words[2 * sample + 1] = level;
    };
    // The storage starts zeroed, so the gap between pulses needs no writing.
    if (c == n) {
        // A width equal to the period leaves no gap, so the level stays constant with no
        // half-level edges, which would repeat as dips when looped.
        for (quint64 i = 0; i < n; ++i)
            set(i, 32767);
        return;
    }
    set(1, 16384);
    // With c = 6 and n = 8, samples 1 and 6 are at half level, 2 to 5 at full level, and 0 and 7
    // stay zero. Index c is within the period only because c < n here.
    for (quint64 i = 2; i < c; ++i)
        set(i, 32767);
    set(c, 16384);
}

} // namespace PulseModule
} // namespace VYRN
