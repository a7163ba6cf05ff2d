#include "pulseshaping.h"

#include "tallisk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Tallisk {

namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

double raisedCosine(double alpha, double t)
{
    const double edge = 2.0 * alpha * t;
    if (std::abs(std::abs(edge) - 1.0) < 1e-9)
        return kPi / 4.0 * sinc(1.0 / (2.0 * alpha));
    return sinc(t) * std::cos(kPi * alpha * t) / (1.0 - edge * edge);
}

double rootRaisedCosine(double alpha, double t)
{
    if (t == 0.0)
        return 1.0 - alpha + 4.0 * alpha / kPi;
    const double edge = 4.0 * alpha * t;
    if (std::abs(std::abs(edge) - 1.0) < 1e-9) {
        const double a = kPi / (4.0 * alpha);
        return alpha / std::sqrt(2.0) * ((1.0 + 2.0 / kPi) * std::sin(a) + (1.0 - 2.0 / kPi) * std::cos(a));
    }
    return (std::sin(kPi * t * (1.0 - alpha)) + edge * std::cos(kPi * t * (1.0 + alpha)))
           / (kPi * t * (1.0 - edge * edge));
}

// alpha is the bandwidth-time product.
double gaussian(double alpha, double t)
{
    return std::exp(-2.0 * kPi * kPi * alpha * alpha * t * t / std::log(2.0));
}

} // namespace

bool isValidFilter(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol)
{
    // The length is a field of every record: checked whether or not the filter uses it.
    if (!(samplesPerSymbol >= 1 && lengthSymbols >= 1 && lengthSymbols <= 400 / samplesPerSymbol))
        return false;
    switch (filterType) {
    case TALLISK_FILTER_RECTANGULAR:
    case TALLISK_FILTER_HALF_SINE:
        return true;
    case TALLISK_FILTER_RAISED_COSINE:
    case TALLISK_FILTER_ROOT_RAISED_COSINE:
        if (!(alpha >= 0.025 && alpha <= 1.0))
            return false;
        break;
    case TALLISK_FILTER_GAUSSIAN:
        if (!(alpha >= 0.15 && alpha <= 2.5))
            return false;
        break;
    default:
        return false;
    }
    return true;
}

double pulseValue(int filterType, double alpha, double t)
{
    switch (filterType) {
    case TALLISK_FILTER_RAISED_COSINE:
        return raisedCosine(alpha, t);
    case TALLISK_FILTER_ROOT_RAISED_COSINE:
        return rootRaisedCosine(alpha, t);
    case TALLISK_FILTER_GAUSSIAN:
        return gaussian(alpha, t);
    case TALLISK_FILTER_HALF_SINE:
        return std::abs(t) < 0.5 ? std::cos(kPi * t) : 0.0;
    default:
        return t >= -0.5 && t < 0.5 ? 1.0 : 0.0;
    }
}

Pulse makePulse(int filterType, double alpha, int lengthSymbols, int samplesPerSymbol)
{
    const int span = hasLongResponse(filterType) ? lengthSymbols * samplesPerSymbol + 1 : samplesPerSymbol;
    Pulse pulse;
    pulse.center = hasLongResponse(filterType) ? span / 2 : samplesPerSymbol / 2;
    pulse.taps.resize(size_t(span));
    for (int j = 0; j < span; ++j)
        pulse.taps[size_t(j)] = float(pulseValue(filterType, alpha, double(j - pulse.center) / samplesPerSymbol));
    return pulse;
}

} // namespace Tallisk
