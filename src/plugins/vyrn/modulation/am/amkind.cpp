#include "amkind.h"

#include <algorithm>
#include <cmath>

namespace VYRN {
namespace {

double clampedValue(double value, double lowest, double highest)
{
    return std::isnan(value) ? lowest : std::clamp(value, lowest, highest);
}

double shapeAt(ModShape_H shape, double t)
{
    switch (shape) {
    case Square:
        return t < 0.5 ? 1.0 : -1.0;
    case Triangle:
        return t <= 0.5 ? 4 * t - 1 : 3 - 4 * t;
    case Ramp:
        return 2 * t - 1;
    case Sine:
    default:
        return std::sin(6.283185307179586 * t);
    }
}

} // namespace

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
    return GeneratedPlayback::nearlyEqual(double(plan.layout.sampleCount) * profile.Rate, plan.sampleRate);
}

void AmKind::fillPeriod(short *words, quint64 sampleCount, double, const AmProfile &profile)
{
    const double depth = profile.Depth / 100;
    for (quint64 i = 0; i < sampleCount; ++i) {
        const double t = double(i) / double(sampleCount);
        const long long level = std::llround((depth * shapeAt(profile.Shape, t) + 1) * 16384);
        const short v = short(std::clamp<long long>(level, -32768, 32767));
        words[2 * i] = v;
        words[2 * i + 1] = v;
    }
}

} // namespace VYRN
