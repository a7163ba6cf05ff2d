#include "rampkind.h"

#include <algorithm>
#include <cmath>

namespace VYRN {
namespace {

using GeneratedPlayback::nearlyEqual;

// Sample rate per unit of span: a span of 20e6 asks for a rate of 25e6.
constexpr double kRateOverSpan = 1.25;
constexpr double kMinimumSpan = 1000;
constexpr double kMinimumTime = 1e-6;
constexpr double kRampTwoPi = 6.283185307179586;
// 1024 turns: beyond them the accumulated phase is folded back to keep its precision.
constexpr double kFoldPhase = 6433.981754551896;
constexpr int kLayoutAttempts = 8;
constexpr quint64 kFadeSamples = 4;

// NaN becomes the minimum too, as std::max alone would not reliably replace it.
double atLeast(double value, double minimum)
{
    return std::isnan(value) ? minimum : std::max(value, minimum);
}

double positiveOr(double value, double fallback)
{
    return std::isfinite(value) && value > 0 ? value : fallback;
}

// Scaling by 32767 keeps the range symmetric, so -32768 is never written.
short sampleWord(double value, double weight)
{
    const long level = std::lround(std::clamp(value * weight, -1.0, 1.0) * 32767);
    return short(std::clamp<long>(level, -32767, 32767));
}

} // namespace

// The active part may fill the whole period but not exceed it, and the layout must cover exactly
// the period's samples.
bool RampGenerationPlan::isValid() const
{
    return WaveformGenerationPlan::isValid() && activePoints >= 1 && totalPoints >= activePoints
           && totalPoints == layout.sampleCount;
}

// A span that is not finite and positive becomes 2e7. The result is capped so that 1.25 times the
// span stays within the highest rate; if that rate falls in a gap, the span follows the nearest
// supported rate instead. A rate below the domain's minimum leaves the span alone, because
// rampSampleRateForSpan raises the rate.
double rampSpanForDomain(double span, const Core::SampleRateDomain &domain)
{
    const double asked = std::isfinite(span) && span > 0 ? std::max(span, kMinimumSpan) : 2e7;
    const double s = std::min(domain.maximum() / kRateOverSpan, asked);
    const double rate = kRateOverSpan * s;
    if (rate < domain.minimum() || domain.contains(rate))
        return s;
    const double supported = GeneratedPlayback::nearestSupportedRate(domain, rate);
    return supported > 0 ? std::max(supported / kRateOverSpan, kMinimumSpan) : s;
}

// Returns 0 when no rate fits. An unsupported rate moves up, not down, so the rate does not drop
// below 1.25 times the span.
double rampSampleRateForSpan(double span, const Core::SampleRateDomain &domain)
{
    if (!(span > 0) || domain.isEmpty())
        return 0;
    const double rate = std::max(domain.minimum(), kRateOverSpan * span);
    if (domain.contains(rate))
        return rate;
    return domain.lowestAtOrAbove(rate).value_or(0);
}

// Accepts range ends in either order and treats a rate nearly equal to an end as inside.
bool rateInClosedRange(const Core::PlaybackCapabilities &caps, double rate)
{
    return std::any_of(caps.sampleRates.ranges.cbegin(), caps.sampleRates.ranges.cend(),
                       [rate](const Core::ClosedSampleRateRange &range) {
                           const double lower = std::min(range.minimum, range.maximum);
                           const double upper = std::max(range.minimum, range.maximum);
                           return (rate > lower || nearlyEqual(rate, lower))
                                  && (upper > rate || nearlyEqual(rate, upper));
                       });
}

// Rounds to the nearest sample but gives at least 1 for positive input: a product of 0.3 still
// yields one sample.
quint64 sampleCountForDuration(double rate, double duration, quint64 limit)
{
    if (!(rate > 0) || !(duration > 0) || limit == 0)
        return 0;
    const double count = std::floor(rate * duration + 0.5);
    // Written as a negation so that NaN also ends at the limit, before the conversion to an
    // integer.
    if (!(count < double(limit)))
        return limit;
    return std::max<quint64>(1, quint64(count));
}

RampPlan planRampGeneration(const RampProfile &request, const Core::PlaybackCapabilities &capabilities)
{
    RampPlan none;
    const Core::PlaybackCapabilities caps = GeneratedPlayback::effectivePlaybackCapabilities(capabilities);
    const Core::SampleRateDomain &domain = caps.sampleRates;
    if (caps.alignmentBytes == 0)
        return none;
    const quint64 maxSamples = caps.maxPayloadBytes / caps.alignmentBytes;
    if (maxSamples == 0)
        return none;

    const double span = rampSpanForDomain(request.Span, domain);
    double rate = rampSampleRateForSpan(span, domain);
    const double longestRate = rampSampleRateForSpan(rampSpanForDomain(span, domain), domain);
    // The longest period is what the payload limit holds at the chosen rate; longer requests are
    // cut to it.
    const double maxDuration = longestRate > 0 ? double(maxSamples) / longestRate : 0;
    if (!(rate > 0) || maxDuration < kMinimumTime)
        return none;

    const double askedPeriod = positiveOr(request.Period, 0.001);
    const double periodTarget = askedPeriod <= maxDuration ? std::max(askedPeriod, kMinimumTime) : maxDuration;

    // Inside a continuous range the rate moves up a little so the period is whole samples.
    quint64 total = 0;
    if (rateInClosedRange(caps, rate) && periodTarget > 0) {
        const double whole = std::max(1.0, std::floor(periodTarget * rate));
        // Rounds the count up unless it is already whole. At a rate of 25e6, a period of
        // 0.00100001 is 25000.25 samples, so 25001 are used and the rate becomes about 25000750.
        total = whole / periodTarget >= rate ? quint64(whole) : quint64(whole) + 1;
        total = std::min(total, maxSamples);
        const double nudged = double(total) / periodTarget;
        if (total > 0 && domain.contains(nudged) && rateInClosedRange(caps, nudged) && nudged >= rate)
            rate = nudged;
        else
            total = 0;
    }
    // Reached when the rate could not be moved; the period is then rounded to samples at the fixed
    // rate.
    if (total == 0)
        total = sampleCountForDuration(rate, periodTarget, maxSamples);
    if (total == 0)
        return none;

    RampPlan result;
    bool laidOut = false;
    // A count the layout refuses is shortened one sample at a time, for at most eight tries. The
    // period is computed afterwards so that it reflects the count that was accepted.
    for (int attempt = 0; attempt < kLayoutAttempts && total > 0 && !laidOut; ++attempt) {
        laidOut = GeneratedPlayback::buildPlaybackLayout(total, rate, caps, &result.plan.layout, nullptr);
        if (!laidOut)
            --total;
    }
    if (!laidOut)
        return none;
    const double period = double(total) / rate;

    const double askedSweep = positiveOr(request.SweepTime, 0.001);
    // The sweep is limited by the realized period, not the requested one, which keeps the active
    // count within the total.
    const double sweepTarget = askedSweep <= period ? std::max(askedSweep, kMinimumTime) : period;
    const quint64 active = std::min(total, sampleCountForDuration(rate, sweepTarget, total));
    if (active == 0)
        return none;

    result.span = span;
    result.sweepTime = double(active) / rate;
    result.period = period;
    result.plan.sampleRate = rate;
    result.plan.activePoints = active;
    result.plan.totalPoints = total;
    result.valid = true;
    return result;
}

// Raised-cosine weight for sample k of an edge m long: with m = 4 it runs 0, 0.146, 0.5, 0.854,
// then 1. An m of 0 means no fade.
double rampEdgeTaper(quint64 k, quint64 m)
{
    if (m > 0 && k < m)
        return (1 - std::cos(3.141592653589793 * double(k) / double(m))) / 2;
    return 1;
}

RampProfile RampKind::clamped(RampProfile profile)
{
    profile.Span = atLeast(profile.Span, kMinimumSpan);
    profile.Period = atLeast(profile.Period, kMinimumTime);
    // The period has to be clamped first, as it is the sweep's upper bound.
    profile.SweepTime = std::min(atLeast(profile.SweepTime, kMinimumTime), profile.Period);
    return profile;
}

bool RampKind::matchesPlan(const RampProfile &profile, const RampGenerationPlan &plan)
{
    // These are the same quotients planRampGeneration reports, so a profile holding its realized
    // times matches.
    return nearlyEqual(profile.Period, double(plan.totalPoints) / plan.sampleRate)
           && nearlyEqual(profile.SweepTime, double(plan.activePoints) / plan.sampleRate);
}

void RampKind::fillPeriod(short *words, const RampGenerationPlan &plan, const RampProfile &profile)
{
    const quint64 active = plan.activePoints;
    // The storage starts zeroed: the silent rest of the period needs no writing.
    if (active == 1) {
        words[0] = 32767;
        return;
    }
    // Only a sweep followed by silence is faded; one that fills the period keeps full amplitude to
    // both ends.
    const bool fades = active < plan.totalPoints;
    // Short sweeps get shorter fades: 3 active samples give a fade of 2 and weights 0, 0.5, 0.
    const quint64 fade = std::min<quint64>(active - 1, kFadeSamples);
    const double step = profile.Span / double(active);
    double phase = 0;
    double frequency = -profile.Span / 2;
    for (quint64 i = 0; i < active; ++i) {
        const double weight = fades ? std::min(rampEdgeTaper(active - 1 - i, fade), rampEdgeTaper(i, fade)) : 1.0;
        words[2 * i] = sampleWord(std::cos(phase), weight);
        words[2 * i + 1] = sampleWord(std::sin(phase), weight);
        if (i + 1 < active) {
            // The phase advances with the current frequency before that frequency is stepped, so
            // the sweep starts at phase 0 and at minus half the span.
            phase += kRampTwoPi * frequency / plan.sampleRate;
            frequency += step;
            if (std::abs(phase) > kFoldPhase)
                phase = std::remainder(phase, kRampTwoPi);
        }
    }
}

} // namespace VYRN
