/*
 * Picks a sample rate and a period length for a multitone waveform that is played in a loop.
 * resolveMultitonePlan drives the work: planRequirements reduces the played tones to a lowest
 * usable rate and a common frequency step, a rate is taken from the device's domain,
 * periodSampleCount turns rate and step into a length, and the playback layout must then accept
 * it. The last two functions bound tone count and spacing for a given rate.
 */
#include "multitoneplan.h"

#include "../modulation/generatedplayback.h"

#include <QtGlobal>

#include <cmath>
#include <limits>
#include <numeric>

namespace MultitoneModule {
namespace {

constexpr double kRelativeTolerance = 1e-12;
// 2^64: a partial quotient at or above it has no 64-bit product.
constexpr double kQuotientLimit = 18446744073709551616.0;

bool multiplyAdd(quint64 a, quint64 x, quint64 y, quint64 *out)
{
    // The largest case, (2^64 - 1)^2 + 2^64 - 1, still fits in 128 bits, so the range check sees
    // the true value. On failure *out is left untouched.
    const unsigned __int128 value = (unsigned __int128)a * x + y;
    if (value > std::numeric_limits<quint64>::max())
        return false;
    *out = quint64(value);
    return true;
}

quint64 countCeiling(double value)
{
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0))
        return 0;
    const double up = std::ceil(value);
    return up >= kQuotientLimit ? std::numeric_limits<quint64>::max() : quint64(up);
}

} // namespace

PlanRequirements planRequirements(const MultitoneGeneratorProfile &input)
{
    const MultitoneGeneratorProfile profile = normalizedProfile(input);
    const QVector<CandidateTone> played = playedTones(profile, buildCandidateTones(profile));
    PlanRequirements requirements;
    double widest = 0;
    qint64 g = 0;
    for (const CandidateTone &tone : played) {
        widest = std::max(widest, std::abs(tone.frequency));
        // Because gcd(0, n) = n, the first nonzero multiple becomes g. Multiples 6 and 10 give 2;
        // once g is 1 no tone can lower it.
        if (tone.latticeMultiple != 0 && g != 1)
            g = std::gcd(g, std::abs(tone.latticeMultiple));
    }
    requirements.minimumSampleRate = 2.5 * widest;
    // If no tone had a nonzero multiple, g is still 0 and one lattice unit serves as the step.
    requirements.fundamentalStep = double(g == 0 ? 1 : g) * latticeUnit(profile);
    return requirements;
}

quint64 periodSampleCount(double rate, double step, quint64 capacity, bool *exact)
{
    if (exact)
        *exact = false;
    if (!(rate > 0) || !(step > 0))
        return 0;

    // Walks the continued fraction of step / rate. A convergent p / q means p cycles in q samples,
    // so the walk stops at the first q that matches. A 100 kHz step at 1 MHz gives 0/1, then 1/10,
    // so e = 10.
    const double d = step / rate;
    quint64 p2 = 0, q2 = 1, p1 = 1, q1 = 0;
    quint64 e = 0;
    bool match = false;
    double x = d;
    while (std::isfinite(x)) {
        const double whole = std::floor(x);
        if (!(whole >= 0) || whole >= kQuotientLimit)
            break;
        const quint64 a = quint64(whole);
        quint64 p = 0, q = 0;
        if (!multiplyAdd(a, p1, p2, &p) || !multiplyAdd(a, q1, q2, &q) || q == 0 || q > capacity)
            break;
        e = q;
        match = std::abs(d - double(p) / double(q)) <= kRelativeTolerance;
        const double fraction = x - whole;
        if (match || fraction <= 0x1p-52)
            break;
        x = 1 / fraction;
        p2 = p1, q2 = q1, p1 = p, q1 = q;
    }
    if (e == 0) {
        e = 1;
        match = false;
    }

    const quint64 minimum = rate < 1e8 ? 16384 : 65536;
    if (e >= 2 && match) {
        if (exact)
            *exact = true;
        // Aim for the minimum length and 10 ms of signal, within capacity. The loop accepted e
        // only up to capacity, so m is never below e.
        quint64 m = std::max(e, minimum);
        const quint64 tenMs = countCeiling(rate / 100);
        if (tenMs > 0)
            m = std::max(m, std::min(capacity, tenMs));
        m = std::min(m, capacity);
        // A power-of-two e divides every larger power of two, so the length can be one too: e = 8
        // at 1 MHz gives 16384.
        if ((e & (e - 1)) == 0) {
            quint64 power = 1;
            while (power < m && power <= std::numeric_limits<quint64>::max() / 2)
                power *= 2;
            if (power >= m && power <= capacity)
                return power;
        }
        // Otherwise round up to whole repeats of e: e = 10 and m = 16384 give 1639 blocks, 16390
        // samples. Past capacity, the largest multiple that fits is used.
        const quint64 blocks = m / e + (m % e != 0 ? 1 : 0);
        quint64 rounded = 0;
        if (multiplyAdd(blocks, e, 0, &rounded) && rounded <= capacity)
            return rounded;
        const quint64 largest = capacity / e * e;
        return largest < e ? 0 : largest;
    }
    // An estimate of one cycle of step, raised to the minimum; *exact stays false, so whole cycles
    // are not promised.
    return std::min(std::max(countCeiling(rate / step), minimum), capacity);
}

quint64 periodSampleCount(double sampleRate, double fundamentalStep, quint64 capacity)
{
    return periodSampleCount(sampleRate, fundamentalStep, capacity, nullptr);
}

std::optional<double> lowestRateInRange(const Core::SampleRateDomain &domain, double low, double high)
{
    if (!(high > 0) || !std::isfinite(low) || !std::isfinite(high) || low > high)
        return std::nullopt;
    const double lowWide = low - std::abs(low) * kRelativeTolerance;
    const double highWide = high + std::abs(high) * kRelativeTolerance;
    std::optional<double> best;
    const auto offer = [&](double rate) {
        if (rate >= lowWide && rate <= highWide && domain.contains(rate) && (!best || rate < *best))
            best = rate;
    };
    for (const Core::ClosedSampleRateRange &range : domain.ranges) {
        const double lower = std::min(range.minimum, range.maximum);
        const double upper = std::max(range.minimum, range.maximum);
        // The lowest candidate in a range is the higher of its own lower end and low.
        const double m = std::max(lower, low);
        if (std::min(upper, high) >= m)
            offer(m);
    }
    for (double rate : domain.discreteRates)
        offer(rate);
    return best;
}

PlanResolution resolveMultitonePlan(const MultitoneGeneratorProfile &input, const Core::PlaybackCapabilities &caps)
{
    const MultitoneGeneratorProfile profile = normalizedProfile(input);
    const PlanRequirements r = planRequirements(profile);
    const Core::SampleRateDomain &domain = caps.sampleRates;
    const double minimum = std::max(domain.minimum(), r.minimumSampleRate);
    std::optional<double> rate;
    if (r.fundamentalStep > 0)
        rate = GeneratedPlayback::lowestAlignedRateInDomain(domain, r.fundamentalStep, minimum, domain.maximum(), 1, 1);
    const bool aligned = rate.has_value();
    if (!rate)
        rate = lowestRateInRange(domain, minimum, domain.maximum());
    if (!rate || caps.alignmentBytes == 0)
        return {};
    const quint64 samples = periodSampleCount(*rate, r.fundamentalStep, caps.maxPayloadBytes / caps.alignmentBytes);
    if (!aligned) {
        // An unaligned rate is accepted only if the period still closes, that is, if samples *
        // step / rate is a whole number within tolerance.
        const double cycles = double(samples) * r.fundamentalStep / *rate;
        if (!std::isfinite(cycles) || std::abs(cycles - std::round(cycles)) > 1e-9 * std::max(std::abs(cycles), 1.0))
            return {};
        qWarning("[MultitonePlan] using supported exact-period sample rate: count=%d spacing=%.0f minimum=%.0f "
                 "fundamentalStep=%.0f sampleRate=%.0f samples=%llu",
                 profile.Count, profile.FreqSpacing, minimum, r.fundamentalStep, *rate,
                 static_cast<unsigned long long>(samples));
    }
    GeneratedPlayback::PlaybackLayout layout;
    if (samples <= 1 || !GeneratedPlayback::buildPlaybackLayout(samples, *rate, caps, &layout, nullptr))
        return {};
    PlanResolution resolution;
    resolution.valid = true;
    resolution.plan = {*rate, layout.sampleCount, layout.wordCount, layout.normalizedWordCount, layout.byteCount};
    return resolution;
}

int maximumToneCount(double spacing, bool mask, double maximumRate)
{
    const double d = std::floor(maximumRate / (std::max(spacing, 1000.0) * 1.25));
    if (!(d >= 0))
        return 2;
    if (d >= 1024)
        return 1024;
    const int whole = int(d);
    // Unmasked, n tones need (n - 1) * spacing * 1.25, so n - 1 may reach whole. A masked even
    // count needs n instead of n - 1. With whole = 9 the mask therefore gives 9, as 10 would need
    // a quotient of 10.
    const int count = mask && whole % 2 != 0 && whole > 1 ? whole : whole + 1;
    return std::clamp(count, 2, 1024);
}

double maximumFreqSpacing(int count, bool mask, double maximumRate)
{
    const int c = std::clamp(count, 2, 1024);
    // The same rule solved for spacing: 10 tones at 12.5 MHz allow 1 MHz with the mask and about
    // 1.11 MHz without.
    const int divisor = mask && c % 2 == 0 ? c : std::max(c - 1, 1);
    return maximumRate / (divisor * 1.25);
}

} // namespace MultitoneModule
