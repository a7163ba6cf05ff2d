/*
 * Finds the sample rate and layout for one period of an angle-modulated signal, searching the
 * device's rates between a bandwidth limit and a memory limit.
 */
#include "anglemodulationplan.h"

#include <algorithm>
#include <cmath>

namespace VYRN {

std::optional<GeneratedPlayback::WaveformGenerationPlan>
resolveCarsonPlan(double rate, double bandwidth, const Core::PlaybackCapabilities &caps)
{
    const Core::PlaybackCapabilities eff = GeneratedPlayback::effectivePlaybackCapabilities(caps);
    if (!(rate > 0) || eff.alignmentBytes == 0)
        return std::nullopt;
    const quint64 maxSamples = eff.maxPayloadBytes / eff.alignmentBytes;
    // A period of n samples plays at n x rate, so the memory limit on n is also a limit on the
    // sample rate.
    const double upper = std::min(double(maxSamples) * rate, eff.sampleRates.maximum());
    // Strictly above the bandwidth, by a margin that survives rounding.
    const double lower = bandwidth + std::max(1e-12 * std::abs(bandwidth), 1e-9);
    const std::optional<double> fs =
            GeneratedPlayback::lowestAlignedRateInDomain(eff.sampleRates, rate, lower, upper, 6, 2);
    if (!fs)
        return std::nullopt;
    // The rate found is a multiple of the modulation rate, so rounding only removes floating-point
    // error: 22 kHz over 1 kHz gives 22 samples.
    const long long n = std::llround(*fs / rate);
    if (n <= 0)
        return std::nullopt;
    GeneratedPlayback::WaveformGenerationPlan plan;
    plan.sampleRate = *fs;
    if (!GeneratedPlayback::buildPlaybackLayout(quint64(n), *fs, eff, &plan.layout, nullptr))
        return std::nullopt;
    return plan;
}

} // namespace VYRN
