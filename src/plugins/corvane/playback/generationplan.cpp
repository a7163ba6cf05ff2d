/*
 * Turns a device's playback capabilities and an estimated waveform size into a plan that says
 * whether the download fits. The rate helpers look only at the sample rate ranges and give 0 when
 * there are none; the plan functions work on a rate and sizes the caller has already chosen.
 * Nothing here keeps state between calls.
 */
#include "generationplan.h"

#include <core/txpipeline/iplaybackbusiness.h>

#include <algorithm>
#include <limits>

namespace Analog {

namespace {

double lowEnd(const Core::ClosedSampleRateRange &range) { return std::min(range.minimum, range.maximum); }
double highEnd(const Core::ClosedSampleRateRange &range) { return std::max(range.minimum, range.maximum); }

} // namespace

Core::PlaybackCapabilities effectivePlaybackCapabilities(const Core::PlaybackCapabilities &caps)
{
    // Rates and memory are taken as a pair: when either is missing, both come from the defaults.
    if (!caps.sampleRates.isEmpty() && caps.maxPayloadBytes != 0)
        return caps;
    Core::PlaybackCapabilities defaults;
    defaults.sampleRates.ranges = {{195312.5, 125e6}};
    defaults.maxPayloadBytes = 131072000;
    return defaults;
}

double highestSampleRate(const Core::PlaybackCapabilities &caps)
{
    const auto &ranges = caps.sampleRates.ranges;
    if (ranges.isEmpty())
        return 0;
    double highest = highEnd(ranges.first());
    for (const Core::ClosedSampleRateRange &range : ranges)
        highest = std::max(highest, highEnd(range));
    return highest;
}

double lowestSampleRate(const Core::PlaybackCapabilities &caps)
{
    const auto &ranges = caps.sampleRates.ranges;
    if (ranges.isEmpty())
        return 0;
    double lowest = lowEnd(ranges.first());
    for (const Core::ClosedSampleRateRange &range : ranges)
        lowest = std::min(lowest, lowEnd(range));
    return lowest;
}

double nearestSupportedRate(const Core::PlaybackCapabilities &caps, double rate)
{
    const auto &ranges = caps.sampleRates.ranges;
    if (ranges.isEmpty())
        return 0;
    // Highest rate found so far that lies under the request. With ranges 1..10 and 20..30, a rate
    // of 15 gives 10, while 0.5 leaves this at 0 and falls back to the lowest start, 1.
    double below = 0;
    for (const Core::ClosedSampleRateRange &range : ranges) {
        if (rate >= lowEnd(range) && rate <= highEnd(range))
            return rate;
        if (lowEnd(range) <= rate)
            below = std::max(below, std::min(rate, highEnd(range)));
    }
    return below > 0 ? below : lowestSampleRate(caps);
}

GenerationPlan buildGenerationPlan(double sampleRate, quint64 estimatedBytes, quint64 capacityBytes, qint32 symbols)
{
    constexpr quint64 kLargestEstimate = std::numeric_limits<quint64>::max() - 1;
    constexpr quint64 kLargestCount = quint64(std::numeric_limits<qint64>::max());
    // The negated comparison also refuses a NaN rate.
    if (!(sampleRate > 0) || estimatedBytes == 0 || estimatedBytes > kLargestEstimate)
        return {};
    // Rounds up without adding to the byte count first, which could wrap: 5 bytes give 2 + 1 = 3
    // words.
    const quint64 words = estimatedBytes / 2 + estimatedBytes % 2;
    const quint64 n = Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(words, sampleRate);
    // The count limit comes before 2 * n so that the doubling cannot overflow; n < words refuses a
    // download length that would cut the waveform.
    if (n == 0 || n > kLargestCount || 2 * n > capacityBytes || n < words)
        return {};
    return {sampleRate, symbols, words, n, true};
}

bool planLooksUsable(const GenerationPlan &plan)
{
    // Judges the numbers themselves, not the valid flag; a default plan fails on its zero rate.
    return plan.sampleRate > 0 && plan.wordCount != 0 && plan.normalizedWordCount >= plan.wordCount
           && plan.normalizedWordCount <= quint64(std::numeric_limits<qint64>::max());
}

} // namespace Analog
