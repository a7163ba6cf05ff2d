#pragma once

#include "../core_global.h"
#include "sampleratedomain.h"

#include <QPair>
#include <QVector>

#include <functional>

namespace PropertySystem {
class PropertyMetadata;
}

namespace Core {

// A sample rate field's keypad states the device's rates (lowest to highest) and takes
// only a rate the device plays as it is: one the domain would snap to another (or 0,
// which plays nothing) is refused. rates is asked at each entry.
CORE_EXPORT void limitToSampleRates(PropertySystem::PropertyMetadata *metadata,
                                    std::function<SampleRateDomain()> rates);

// The domain's ranges and single rates as spans (low, high; a single rate has low ==
// high), lowest first, each divided by perRate (the rate a field's unit needs: samples
// per symbol); none for an empty domain or a perRate not above 0.
CORE_EXPORT QVector<QPair<double, double>> sampleRatePieces(const SampleRateDomain &domain, double perRate = 1.0);

// A field whose value times perRate() is played as a sample rate states the rates it
// takes piece by piece where the domain has a gap (ranges and single rates).
CORE_EXPORT void stateSampleRatePieces(PropertySystem::PropertyMetadata *metadata,
                                       std::function<SampleRateDomain()> rates,
                                       std::function<double()> perRate = {});

} // namespace Core
