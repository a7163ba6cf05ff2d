/*
 * Limits the PM parameters, checks that a plan spans one modulation period, and writes that period
 * as I/Q words.
 */
#include "pmkind.h"

#include "../modulationshape.h"

namespace VYRN {
namespace PmModule {

namespace {

// Removing whole turns leaves sine and cosine unchanged: 4.0 becomes 4.0 - 6.283 = -2.283.
double foldedPhase(double phase)
{
    return std::isfinite(phase) ? std::remainder(phase, kTwoPi) : 0.0;
}

} // namespace

PmProfile PmKind::clamped(PmProfile profile)
{
    profile.Rate = clampedValue(profile.Rate, 1, 10000000);
    profile.PhaseDeviation = clampedValue(profile.PhaseDeviation, 0, kTwoPi);
    profile.InitPhase = foldedPhase(profile.InitPhase);
    if (profile.Shape < Sine || profile.Shape > Ramp)
        profile.Shape = Sine;
    return profile;
}

bool PmKind::matchesPlan(const PmProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan)
{
    // For example, 10000 samples at a rate of 1000 Hz need a sample rate of 10 MHz.
    return GeneratedPlayback::nearlyEqual(double(plan.layout.sampleCount) * profile.Rate, plan.sampleRate);
}

void PmKind::fillPeriod(short *words, quint64 sampleCount, double, const PmProfile &profile)
{
    for (quint64 i = 0; i < sampleCount; ++i) {
        // t stops one step short of 1, so a looped period does not repeat its first sample.
        const double t = double(i) / double(sampleCount);
        writePhasor(words, i,
                    foldedPhase(modulationShapeAt(profile.Shape, t) * profile.PhaseDeviation + profile.InitPhase));
    }
}

} // namespace PmModule
} // namespace VYRN
