#include "samplerateentry.h"

#include <business/propertymetadata.h>

#include <QtNumeric>

#include <utility>

namespace Core {

void limitToSampleRates(PropertySystem::PropertyMetadata *metadata, std::function<SampleRateDomain()> rates)
{
    if (!metadata || !rates)
        return;
    metadata->setEntryFit([rates](double rate) {
        const SampleRateDomain domain = rates();
        if (domain.isEmpty())
            return rate;
        const double snapped = domain.snap(rate);
        return snapped > 0 ? snapped : qQNaN();
    });
    metadata->setEntryRange([rates] {
        const SampleRateDomain domain = rates();
        return domain.isEmpty() ? std::pair(qQNaN(), qQNaN()) : std::pair(domain.minimum(), domain.maximum());
    });
}

} // namespace Core
