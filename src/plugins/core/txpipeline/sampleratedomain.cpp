/*
 * Answers which sample rates a set of closed ranges and single rates accepts, and which accepted
 * rate lies next to a wanted one on either side. The membership test and both neighbour searches
 * share one tolerant comparison, so they agree at the edges of a range; minimum and maximum
 * compare exactly. snap builds on the others: membership first, then the neighbour below, then the
 * one above. No result is cached, so the public lists may change between calls.
 */
#include "sampleratedomain.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Core {
namespace {

bool approximatelyEqual(double a, double b)
{
    // The 1.0 keeps the tolerance from shrinking to nothing near zero. At 100e6 the tolerance is
    // 1e-4, so 100000000.00005 counts as 100e6.
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

bool atLeast(double rate, double bound) { return rate > bound || approximatelyEqual(rate, bound); }
bool atMost(double rate, double bound) { return rate < bound || approximatelyEqual(rate, bound); }

double lowBound(const ClosedSampleRateRange &r) { return std::min(r.minimum, r.maximum); }
double highBound(const ClosedSampleRateRange &r) { return std::max(r.minimum, r.maximum); }

} // namespace

bool SampleRateDomain::contains(double rate) const
{
    if (!std::isfinite(rate))
        return false;
    for (const ClosedSampleRateRange &r : ranges) {
        if (atLeast(rate, lowBound(r)) && atMost(rate, highBound(r)))
            return true;
    }
    return std::any_of(discreteRates.cbegin(), discreteRates.cend(),
                       [rate](double d) { return approximatelyEqual(rate, d); });
}

double SampleRateDomain::snap(double rate) const
{
    // Written as a negation so that NaN is turned away too.
    if (!(rate > 0) || isEmpty())
        return 0;
    if (contains(rate))
        return rate;
    if (const auto below = highestAtOrBelow(rate))
        return *below;
    if (const auto above = lowestAtOrAbove(rate))
        return *above;
    // An infinite rate ends here, since contains and both searches refuse it.
    return 0;
}

std::optional<double> SampleRateDomain::highestAtOrBelow(double rate) const
{
    if (!std::isfinite(rate))
        return std::nullopt;
    std::optional<double> best;
    const auto offer = [&best](double candidate) {
        if (!best || candidate > *best)
            best = candidate;
    };
    for (const ClosedSampleRateRange &r : ranges) {
        const double lo = lowBound(r);
        const double hi = highBound(r);
        // With a range of 10 to 20, a rate of 25 offers 20 and a rate of 15 offers itself. The max
        // lifts a rate a hair under the low bound onto it, so the offer stays inside the range.
        if (atLeast(rate, lo))
            offer(atMost(rate, hi) ? std::max(lo, rate) : hi);
    }
    for (double d : discreteRates) {
        if (rate > d || approximatelyEqual(d, rate))
            offer(d);
    }
    return best;
}

std::optional<double> SampleRateDomain::lowestAtOrAbove(double rate) const
{
    if (!std::isfinite(rate))
        return std::nullopt;
    std::optional<double> best;
    const auto offer = [&best](double candidate) {
        if (!best || candidate < *best)
            best = candidate;
    };
    for (const ClosedSampleRateRange &r : ranges) {
        const double lo = lowBound(r);
        const double hi = highBound(r);
        // With a range of 10 to 20, a rate of 5 offers 10; the min pulls a rate a hair over the
        // top back onto it.
        if (atMost(rate, hi))
            offer(atLeast(rate, lo) ? std::min(hi, rate) : lo);
    }
    for (double d : discreteRates) {
        if (d > rate || approximatelyEqual(d, rate))
            offer(d);
    }
    return best;
}

double SampleRateDomain::minimum() const
{
    // Infinity stands for nothing found and becomes 0 at the end.
    double result = std::numeric_limits<double>::infinity();
    for (const ClosedSampleRateRange &r : ranges) {
        if (lowBound(r) < result)
            result = lowBound(r);
    }
    for (double d : discreteRates) {
        if (d < result)
            result = d;
    }
    return std::isfinite(result) ? result : 0.0;
}

double SampleRateDomain::maximum() const
{
    double result = -std::numeric_limits<double>::infinity();
    for (const ClosedSampleRateRange &r : ranges) {
        if (highBound(r) > result)
            result = highBound(r);
    }
    for (double d : discreteRates) {
        if (d > result)
            result = d;
    }
    return std::isfinite(result) ? result : 0.0;
}

} // namespace Core
