#pragma once

#include "../core_global.h"

#include <QVector>

#include <optional>

namespace Core {

// A closed interval of sample rates; the bounds may be given in either order.
struct CORE_EXPORT ClosedSampleRateRange
{
    double minimum = 0;
    double maximum = 0;

    friend bool operator==(const ClosedSampleRateRange &a, const ClosedSampleRateRange &b)
    {
        return a.minimum == b.minimum && a.maximum == b.maximum;
    }
    friend bool operator!=(const ClosedSampleRateRange &a, const ClosedSampleRateRange &b) { return !(a == b); }
};

// The sample rates a device accepts for one purpose: closed ranges plus single rates.
// Rates within a relative 1e-12 (never stricter than an absolute 1e-12) count as the same.
class CORE_EXPORT SampleRateDomain
{
public:
    QVector<ClosedSampleRateRange> ranges;
    QVector<double> discreteRates;

    bool isEmpty() const { return ranges.isEmpty() && discreteRates.isEmpty(); }
    bool contains(double rate) const;
    // The largest accepted rate not above `rate`, and the smallest not below it.
    std::optional<double> highestAtOrBelow(double rate) const;
    std::optional<double> lowestAtOrAbove(double rate) const;
    // The rate itself when accepted, else the nearest accepted one below it, else above
    // it; 0 for a rate not above 0 or when nothing is accepted.
    double snap(double rate) const;
    // 0 when the domain accepts nothing.
    double minimum() const;
    double maximum() const;

    // Entry by entry in stored order, without tolerance.
    friend bool operator==(const SampleRateDomain &a, const SampleRateDomain &b)
    {
        return a.ranges == b.ranges && a.discreteRates == b.discreteRates;
    }
    friend bool operator!=(const SampleRateDomain &a, const SampleRateDomain &b) { return !(a == b); }
};

} // namespace Core
