#pragma once

#include "../vyrn_global.h"

#include <QString>

namespace PropertySystem {
class PropertyMetadata;
}

namespace Vyrn {

// The named properties the output modes and panels bind to, registered in groups in
// the order the plugin entry builds its modes. Properties that exist already keep their
// value and type for the get-or-create groups; only their presentation is applied.
namespace Properties {

VYRN_EXPORT void registerApiVersion();
VYRN_EXPORT void registerAm();
VYRN_EXPORT void registerFm();
VYRN_EXPORT void registerPm();
VYRN_EXPORT void registerPulse();
VYRN_EXPORT void registerMultitoneStreamingArb();
VYRN_EXPORT void registerRamp();
VYRN_EXPORT void registerAwgn();

// Sets the limits that are given: a NaN, or decimals below 0, leaves that one as it is.
VYRN_EXPORT void applyLimits(PropertySystem::PropertyMetadata *metadata, double step, double minimum, double maximum,
                             int decimals);

// The device library's version text from its 16-byte buffer: up to the first zero byte.
VYRN_EXPORT QString apiVersionText(const char (&buffer)[16]);

} // namespace Properties
} // namespace Vyrn
