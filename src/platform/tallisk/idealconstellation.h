#pragma once

// The constellations the library plays, in the units and the order a viewer draws
// them: PSK on the unit circle, square QAM and ASK on odd integers, and the 4 + 12
// ring constellation with its inner ring at radius 1. The generators scale these
// points to unit mean power and give them their Gray labels; a viewer shows them
// as they are. One table for both, so that what is drawn is what is played.

#include "tallisk.h"

#include <cmath>
#include <vector>

namespace Tallisk {

struct IdealPoint
{
    double i = 0;
    double q = 0;
};

// Outer to inner ring radius of the 4 + 12 ring constellation.
inline constexpr double kApsk16RingRatio = 2.6;

namespace Ideal {

inline constexpr double kPi = 3.14159265358979323846;

// count points on the unit circle, the first at `offset` radians, counter-clockwise.
inline std::vector<IdealPoint> psk(int count, double offset)
{
    std::vector<IdealPoint> points;
    for (int k = 0; k < count; ++k) {
        const double angle = k * 2 * kPi / count + offset;
        points.push_back({std::cos(angle), std::sin(angle)});
    }
    return points;
}

// Odd coordinates -(n - 1) .. n - 1 with n = sqrt(count); row by row (Q) from the
// bottom, each row from the left (I).
inline std::vector<IdealPoint> squareQam(int count)
{
    const int n = int(std::lround(std::sqrt(double(count))));
    std::vector<IdealPoint> points;
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column)
            points.push_back({double(2 * column + 1 - n), double(2 * row + 1 - n)});
    }
    return points;
}

// Odd levels on the I axis, symmetric about 0, from the lowest.
inline std::vector<IdealPoint> ask(int count)
{
    std::vector<IdealPoint> points;
    for (int k = 0; k < count; ++k)
        points.push_back({double(2 * k + 1 - count), 0.0});
    return points;
}

// Four inner points at radius 1 (45 degrees + k x 90), then twelve outer ones at
// kApsk16RingRatio (15 degrees + k x 30).
inline std::vector<IdealPoint> apsk16()
{
    std::vector<IdealPoint> points = psk(4, kPi / 4);
    for (const IdealPoint &p : psk(12, kPi / 12))
        points.push_back({kApsk16RingRatio * p.i, kApsk16RingRatio * p.q});
    return points;
}

} // namespace Ideal

// The alphabet of a type; for a differential type the points its phase walks over.
// Empty for the FSK types and for values that name no type.
inline std::vector<IdealPoint> idealConstellation(int type)
{
    using namespace Ideal;
    switch (type) {
    case TALLISK_MOD_BPSK:
    case TALLISK_MOD_DBPSK:
        return {{-1.0, 0.0}, {1.0, 0.0}};
    case TALLISK_MOD_QPSK:
    case TALLISK_MOD_DQPSK:
    case TALLISK_MOD_OQPSK:
        return psk(4, kPi / 4);
    case TALLISK_MOD_PI4_DQPSK:
        return psk(8, 0.0);
    case TALLISK_MOD_PSK8:
    case TALLISK_MOD_D8PSK:
        return psk(8, kPi / 8);
    case TALLISK_MOD_PSK16:
        return psk(16, kPi / 16);
    case TALLISK_MOD_QAM16:
        return squareQam(16);
    case TALLISK_MOD_QAM64:
        return squareQam(64);
    case TALLISK_MOD_QAM256:
        return squareQam(256);
    case TALLISK_MOD_QAM1024:
        return squareQam(1024);
    case TALLISK_MOD_ASK2:
        return ask(2);
    case TALLISK_MOD_ASK4:
        return ask(4);
    case TALLISK_MOD_ASK8:
        return ask(8);
    case TALLISK_MOD_APSK16:
        return apsk16();
    default:
        return {};
    }
}

// The tones of an FSK type with M tones: 2k + 1 - M for k = 0 .. M - 1, in units of
// the peak deviation / (M - 1). Empty for the other types.
inline std::vector<double> idealFskLevels(int type)
{
    int count = 0;
    switch (type) {
    case TALLISK_MOD_FSK2: count = 2; break;
    case TALLISK_MOD_FSK4: count = 4; break;
    case TALLISK_MOD_FSK8: count = 8; break;
    case TALLISK_MOD_FSK16: count = 16; break;
    default: return {};
    }
    std::vector<double> levels;
    for (int k = 0; k < count; ++k)
        levels.push_back(double(2 * k + 1 - count));
    return levels;
}

} // namespace Tallisk
