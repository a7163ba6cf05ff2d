/*
 * Defines the ids that name the selectable device settings, one constant per choice: operating
 * modes, trigger sources, actions and edges, clock sources, RF ports and LO modes. There is no
 * logic here; each constant is built from its text during static initialisation. The header must
 * stay included, because its extern declarations give these constants external linkage, which a
 * const at namespace scope would not have by default.
 */
#include "devicefeatureids.h"

namespace Core {
namespace FeatureIds {

// The text is the part that is matched, so changing a string breaks the match even though
// everything still compiles. The order of construction across source files is unspecified, so
// another static initialiser in this library must not read these ids.
const Utils::Id ModeMute("Kestrava.Device.Mode.Mute");
const Utils::Id ModeContinuesWave("Kestrava.Device.Mode.ContinuesWave");
const Utils::Id ModePlayFromRam("Kestrava.Device.Mode.PlayFromRam");
const Utils::Id ModeSweep("Kestrava.Device.Mode.Sweep");

const Utils::Id TriggerSourceBus("Kestrava.Device.Common.TriggerSource.Bus");
const Utils::Id TriggerSourceExternal("Kestrava.Device.Common.TriggerSource.External");
const Utils::Id TriggerSourceXPps("Kestrava.Device.Common.TriggerSource.XPps");

const Utils::Id TriggerInActionHop("Kestrava.Device.Common.TriggerIn.Action.Hop");
const Utils::Id TriggerInActionSweep("Kestrava.Device.Common.TriggerIn.Action.Sweep");
const Utils::Id TriggerInEdgeRising("Kestrava.Device.Common.TriggerIn.Edge.Rising");
const Utils::Id TriggerInEdgeFalling("Kestrava.Device.Common.TriggerIn.Edge.Falling");

const Utils::Id TriggerOutSourceChannel("Kestrava.Device.Common.TriggerOut.Source.Channel");
const Utils::Id TriggerOutSourceEvent("Kestrava.Device.Common.TriggerOut.Source.Event");
const Utils::Id TriggerOutActionHop("Kestrava.Device.Common.TriggerOut.Action.Hop");
const Utils::Id TriggerOutActionSweep("Kestrava.Device.Common.TriggerOut.Action.Sweep");
const Utils::Id TriggerOutEdgeRising("Kestrava.Device.Common.TriggerOut.Edge.Rising");
const Utils::Id TriggerOutEdgeFalling("Kestrava.Device.Common.TriggerOut.Edge.Falling");

const Utils::Id ReferenceClockSourceInternal("Kestrava.Device.Common.ReferenceClockSource.Internal");
const Utils::Id ReferenceClockSourceExternal("Kestrava.Device.Common.ReferenceClockSource.External");

const Utils::Id RfPortStandard("Kestrava.Device.Common.RfPort.Standard");
const Utils::Id RfPortHighPower("Kestrava.Device.Common.RfPort.HighPower");

const Utils::Id LoModeAuto("Kestrava.Device.VYRN.LoMode.Auto");
const Utils::Id LoModeHighSpeed("Kestrava.Device.VYRN.LoMode.HighSpeed");
const Utils::Id LoModeLowSpur("Kestrava.Device.VYRN.LoMode.LowSpur");
const Utils::Id LoModeLowPhaseNoise("Kestrava.Device.VYRN.LoMode.LowPhaseNoise");

} // namespace FeatureIds
} // namespace Core
