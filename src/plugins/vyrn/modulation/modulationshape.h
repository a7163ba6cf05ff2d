#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// What the periodic modulation kinds (AM, FM, PM) share sample by sample.
namespace VYRN {

constexpr double kTwoPi = 6.283185307179586;

// g(t) of a modulating shape at t (0 <= t < 1) of its period: Square 2, Triangle 3 and
// Ramp 4 by their values, a sine for any other value.
inline double modulationShapeAt(int shape, double t)
{
    switch (shape) {
    case 2:
        return t < 0.5 ? 1.0 : -1.0;
    case 3:
        return t <= 0.5 ? 4 * t - 1 : 3 - 4 * t;
    case 4:
        return 2 * t - 1;
    default:
        return std::sin(kTwoPi * t);
    }
}

// The nearest integer (halves away from zero) within the 16-bit word range.
inline short sampleWord(double value)
{
    return short(std::clamp<long long>(std::llround(value), -32768, 32767));
}

// value within lowest .. highest; NaN takes lowest.
inline double clampedValue(double value, double lowest, double highest)
{
    return std::isnan(value) ? lowest : std::clamp(value, lowest, highest);
}

// Sample i of a constant-envelope carrier at the given phase: I = cos, Q = sin, full scale.
inline void writePhasor(short *words, quint64 i, double phase)
{
    words[2 * i] = sampleWord(std::cos(phase) * 32767);
    words[2 * i + 1] = sampleWord(std::sin(phase) * 32767);
}

} // namespace VYRN
