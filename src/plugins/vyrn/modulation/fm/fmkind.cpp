/*
 * Supplies the FM arithmetic: limits for the parameters, the test that a plan fits them, and the
 * samples themselves, made by summing the modulating shape into a phase.
 */
#include "fmkind.h"

#include "../modulationshape.h"

namespace VYRN {
namespace FmModule {

namespace {

// 1024 turns: beyond it the phase is folded back, before its step loses precision.
constexpr double kFoldAbove = 6433.981754551896;

} // namespace

FmProfile FmKind::clamped(FmProfile profile)
{
    profile.Rate = clampedValue(profile.Rate, 1, 10000000);
    profile.Deviation = clampedValue(profile.Deviation, 1, 10000000);
    // The range test relies on Sine being the first enumerator and Ramp the last.
    if (profile.Shape < Sine || profile.Shape > Ramp)
        profile.Shape = Sine;
    return profile;
}

bool FmKind::matchesPlan(const FmProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan)
{
    // At a rate of 1000 Hz, a plan of 6 samples matches only a sample rate of 6000 Hz.
    return GeneratedPlayback::nearlyEqual(double(plan.layout.sampleCount) * profile.Rate, plan.sampleRate);
}

void FmKind::fillPeriod(short *words, quint64 sampleCount, double sampleRate, const FmProfile &profile)
{
    // Radians per sample at a shape value of 1: 1000 Hz deviation at 6000 Hz gives about 1.047.
    const double k = profile.Deviation * kTwoPi / sampleRate;
    double phase = 0;
    for (quint64 i = 0; i < sampleCount; ++i) {
        const double t = double(i) / double(sampleCount);
        phase += k * modulationShapeAt(profile.Shape, t);
        if (std::abs(phase) > kFoldAbove)
            phase = std::remainder(phase, kTwoPi);
        writePhasor(words, i, phase);
    }
}

} // namespace FmModule
} // namespace VYRN
