#include "amkind.h"

#include "../modulationshape.h"

namespace VYRN {

AmProfile AmKind::clamped(AmProfile profile)
{
    profile.Rate = clampedValue(profile.Rate, 1, 10000000);
    profile.Depth = clampedValue(profile.Depth, 1, 100);
    if (profile.Shape < Sine || profile.Shape > Ramp)
        profile.Shape = Sine;
    return profile;
}

bool AmKind::matchesPlan(const AmProfile &profile, const GeneratedPlayback::WaveformGenerationPlan &plan)
{
    // Compared with a tolerance, as both sides are floating-point products.
    return GeneratedPlayback::nearlyEqual(double(plan.layout.sampleCount) * profile.Rate, plan.sampleRate);
}

void AmKind::fillPeriod(short *words, quint64 sampleCount, double, const AmProfile &profile)
{
    const double depth = profile.Depth / 100;
    for (quint64 i = 0; i < sampleCount; ++i) {
        const double t = double(i) / double(sampleCount);
        // At depth 50 a shape value of 1 gives 1.5 x 16384 = 24576; at depth 100 it gives 32768,
        // which sampleWord limits to 32767.
        const short v = sampleWord((depth * modulationShapeAt(profile.Shape, t) + 1) * 16384);
        words[2 * i] = v;
        words[2 * i + 1] = v;
    }
}

} // namespace VYRN
