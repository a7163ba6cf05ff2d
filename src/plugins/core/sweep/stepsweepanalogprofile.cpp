#include "stepsweepanalogprofile.h"

#include "../businesses/profileserializer.h"

namespace {

// At library load, so every QVariant conversion of these profiles works from the start.
const int s_registered = [] {
    Core::ProfileSerializer::registerProfile<StepSweepAnalogProfile>("StepSweepAnalogProfile");
    return Core::ProfileSerializer::registerProfile<ListModeWidgetProfile>("ListModeWidgetProfile");
}();

} // namespace
