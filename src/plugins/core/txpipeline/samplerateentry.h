#pragma once

#include "../core_global.h"
#include "sampleratedomain.h"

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

} // namespace Core
