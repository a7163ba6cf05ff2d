/*
 * Stateless limits for single settings, each computed from its arguments alone; most of them deal
 * with NaN explicitly, because std::clamp would let it through.
 */
#include "profilerules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Corvane {
namespace ProfileRules {

qint32 filterLength(qint32 length, qint32 oversample)
{
    // Halving and doubling keeps the limit even: oversample 3 gives 133, then 132. An oversample
    // below 1 counts as 1, which avoids dividing by zero.
    const qint32 limit = 2 * ((400 / std::max(oversample, 1)) / 2);
    return std::min(std::max(2 * (length / 2), 2), limit);
}

double filterAlpha(double alpha, qint32 filterType)
{
    const auto clamp = [alpha](double low, double high) { return std::isnan(alpha) ? low : std::clamp(alpha, low, high); };
    switch (filterType) {
    case 2:
    case 3:
        return clamp(0.025, 1.0);
    case 4:
        return clamp(0.15, 2.5);
    default:
        return alpha;
    }
}

double symbolRate(double rate)
{
    return std::isnan(rate) ? 1.0 : std::max(rate, 1.0);
}

qint32 truncated(double value)
{
    if (std::isnan(value))
        return 0;
    return qint32(std::clamp(std::trunc(value), double(INT32_MIN), double(INT32_MAX)));
}

qint32 evenOversample(qint32 oversample, qint32 low)
{
    const qint32 clamped = std::clamp(oversample, low, 32);
    return clamped % 2 ? clamped - 1 : clamped;
}

bool sameValue(double a, double b)
{
    // Multiplying instead of dividing keeps zero legal; NaN equals nothing, itself included.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

} // namespace ProfileRules
} // namespace Corvane
