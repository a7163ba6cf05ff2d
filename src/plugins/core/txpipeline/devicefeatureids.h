#pragma once

#include "../core_global.h"

#include <utils/id.h>

// Every selectable device setting is named by one of these ids; the device plugin
// matches them by their text. They are built while the Core library loads.
namespace Core {
namespace FeatureIds {

// Device modes.
CORE_EXPORT extern const Utils::Id ModeMute;
CORE_EXPORT extern const Utils::Id ModeContinuesWave;
CORE_EXPORT extern const Utils::Id ModePlayFromRam;
// The settings and the output switch without a start: the sweep that follows starts the channel.
CORE_EXPORT extern const Utils::Id ModeSweep;

CORE_EXPORT extern const Utils::Id TriggerSourceBus;
CORE_EXPORT extern const Utils::Id TriggerSourceExternal;
CORE_EXPORT extern const Utils::Id TriggerSourceXPps;

CORE_EXPORT extern const Utils::Id TriggerInActionHop;
CORE_EXPORT extern const Utils::Id TriggerInActionSweep;
CORE_EXPORT extern const Utils::Id TriggerInEdgeRising;
CORE_EXPORT extern const Utils::Id TriggerInEdgeFalling;

CORE_EXPORT extern const Utils::Id TriggerOutSourceChannel;
CORE_EXPORT extern const Utils::Id TriggerOutSourceEvent;
CORE_EXPORT extern const Utils::Id TriggerOutActionHop;
CORE_EXPORT extern const Utils::Id TriggerOutActionSweep;
CORE_EXPORT extern const Utils::Id TriggerOutEdgeRising;
CORE_EXPORT extern const Utils::Id TriggerOutEdgeFalling;

CORE_EXPORT extern const Utils::Id ReferenceClockSourceInternal;
CORE_EXPORT extern const Utils::Id ReferenceClockSourceExternal;

CORE_EXPORT extern const Utils::Id RfPortStandard;
CORE_EXPORT extern const Utils::Id RfPortHighPower;

// LO modes carry the device family's name.
CORE_EXPORT extern const Utils::Id LoModeAuto;
CORE_EXPORT extern const Utils::Id LoModeHighSpeed;
CORE_EXPORT extern const Utils::Id LoModeLowSpur;
CORE_EXPORT extern const Utils::Id LoModeLowPhaseNoise;

} // namespace FeatureIds
} // namespace Core
