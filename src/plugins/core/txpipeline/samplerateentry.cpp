/*
 * Ties a field's metadata to the sample rates a device accepts. The fit, range and pieces are
 * installed as callbacks that call the rate source whenever they run, so a changed domain is
 * followed without installing them again. sampleRatePieces does the arithmetic for the pieces and
 * can be used by itself.
 */
#include "samplerateentry.h"

#include <business/propertymetadata.h>

#include <QtNumeric>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Core {

void limitToSampleRates(PropertySystem::PropertyMetadata *metadata, std::function<SampleRateDomain()> rates)
{
    if (!metadata || !rates)
        return;
    metadata->setEntryFit([rates](double rate) {
        const SampleRateDomain domain = rates();
        // An empty domain limits nothing: the rate passes as it is, and the range below is NaN at
        // both ends.
        if (domain.isEmpty())
            return rate;
        const double snapped = domain.snap(rate);
        return snapped > 0 ? snapped : qQNaN();
    });
    metadata->setEntryRange([rates] {
        const SampleRateDomain domain = rates();
        return domain.isEmpty() ? std::pair(qQNaN(), qQNaN()) : std::pair(domain.minimum(), domain.maximum());
    });
    // rates can be moved here because both callbacks above hold copies of their own.
    stateSampleRatePieces(metadata, std::move(rates));
}

QVector<QPair<double, double>> sampleRatePieces(const SampleRateDomain &domain, double perRate)
{
    QVector<QPair<double, double>> pieces;
    // The negation catches NaN as well, so the divisions below have a finite, positive divisor.
    if (!(perRate > 0) || !std::isfinite(perRate))
        return pieces;
    for (const ClosedSampleRateRange &range : domain.ranges)
        pieces.append({std::min(range.minimum, range.maximum) / perRate, std::max(range.minimum, range.maximum) / perRate});
    for (double rate : domain.discreteRates) {
        // A single rate inside a range adds nothing to it.
        SampleRateDomain ranges;
        ranges.ranges = domain.ranges;
        if (!ranges.contains(rate))
            pieces.append({rate / perRate, rate / perRate});
    }
    // Pairs sort by their low end, then by their high end; overlapping ranges stay separate
    // pieces.
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

void stateSampleRatePieces(PropertySystem::PropertyMetadata *metadata, std::function<SampleRateDomain()> rates,
                           std::function<double()> perRate)
{
    if (!metadata || !rates)
        return;
    metadata->setEntryPieces([rates, perRate] { return sampleRatePieces(rates(), perRate ? perRate() : 1.0); });
}

} // namespace Core
