/*
 * Runs phase modulation as a playback mode, linking four properties to the generator's fields and
 * finding a plan the device can play. resolvePlan tries the live rate first and then a lowered
 * one. resolveGenerationPlan returns just the plan, while replan also stores a lowered rate before
 * it hands the plan to the generator.
 */
#include "pmmodulation.h"

#include "../anglemodulationplan.h"
#include "pmmodulator.h"
#include "pmpanel.h"

#include <algorithm>
#include <cmath>

namespace VYRN {

namespace {

// One period at the lowest even multiple of the rate above the Carson bandwidth
// 2 x rate x (1 + deviation).
std::optional<GeneratedPlayback::WaveformGenerationPlan> resolvePmPlanForRate(double rate, double deviation,
                                                                              const Core::PlaybackCapabilities &caps)
{
    if (deviation < 0)
        return std::nullopt;
    // A rate of 1000 Hz with a deviation of 1 radian gives 2 x (1000 + 1000) = 4000 Hz.
    return resolveCarsonPlan(rate, 2 * (rate + deviation * rate), caps);
}

// The top of the playable ranges; single rates give nothing to lower against.
double highestRangeEnd(const Core::SampleRateDomain &domain)
{
    // Stays 0 when there are no ranges, which resolvePlan takes as nothing to lower to.
    double top = 0;
    for (const Core::ClosedSampleRateRange &range : domain.ranges)
        top = std::max({top, range.minimum, range.maximum});
    return top;
}

} // namespace

PmModulation::PmModulation()
    : GeneratedPlaybackBusiness(PmModule::PmKind::prefix)
{
    using PmModule::kDegreesPerRadian;
        auto *generator = new PmModule::PmModulator(this);
    setUp([] { return new PmPanel; }, generator,
          // property, field, clampEdit, step, minimum, maximum, decimals, scale
          {{"Pm_Rate", "Rate", true, 1, 1},
           {"Pm_PhaseDeviation", "PhaseDeviation", true, 1, 0, 360, 2, kDegreesPerRadian},
           {"Pm_InitPhase", "InitPhase", true, 1, -180, 180, 2, kDegreesPerRadian},
           {"Pm_Shape", "Shape"}});
}

QString PmModulation::name() const
{
    return QStringLiteral("PM");
}

QString PmModulation::fullName() const
{
    return tr("Phase Modulation");
}

PmModule::PmModulator *PmModulation::modulator() const
{
    // The cast holds because the constructor passes a PmModulator to setUp.
    return static_cast<PmModule::PmModulator *>(generator());
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> PmModulation::resolvePlan(double *rate) const
{
    const Core::PlaybackCapabilities caps = effectiveCapabilities();
    const double deviation = modulator()->phaseDeviation();
    *rate = modulator()->rate();
    if (auto plan = resolvePmPlanForRate(*rate, deviation, caps))
        return plan;

    // The smallest even multiple above the bandwidth factor 2 x (deviation + 1), at least 6.
    const double fMax = highestRangeEnd(caps.sampleRates);
    if (!(fMax > 0))
        return std::nullopt;
    const double c = 2 * (deviation + 1);
    const double e = std::max(1e-9 / std::max(*rate, 1.0), 1e-12 * std::abs(c));
    // Deviation 1 gives c = 4 and k = 6; deviation 2 gives c = 6 and k = 8, since k must lie above
    // c. The small e keeps a c just under an even number from being given that same number. The
    // min on the next line means the rate is only ever lowered.
    const double k = std::max(6.0, 2 * (std::floor((c + e) / 2) + 1));
    *rate = std::min(fMax / k, *rate);
    return resolvePmPlanForRate(*rate, deviation, caps);
}

std::optional<GeneratedPlayback::WaveformGenerationPlan> PmModulation::resolveGenerationPlan() const
{
    double rate = 0;
    return resolvePlan(&rate);
}

void PmModulation::replan(bool fromDevice)
{
    double rate = 0;
    const std::optional<GeneratedPlayback::WaveformGenerationPlan> plan = resolvePlan(&rate);
    // Without a plan, the generator keeps its present rate and plan.
    if (!plan)
        return;
    if (!GeneratedPlayback::nearlyEqual(rate, modulator()->rate())) {
        // The rate is set before the plan, because a plan fits only the rate it was worked out
        // for.
        modulator()->setRate(rate);
        writeParametersToProperties();
        if (fromDevice && existingControlPanel())
            existingControlPanel()->setBtnEnabledChecked(false);
    }
    modulator()->setGenerationPlan(*plan);
}

} // namespace VYRN
