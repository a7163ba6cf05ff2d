/*
 * Turns the pipeline, carrier-plan and baseband-provider enums into fixed English names through
 * overloads of one function, chosen by argument type; the results are string literals, so callers
 * may keep the pointer and must not free it.
 */
#include "txpipelinekinds.h"

namespace Core {

const char *toString(TxPipelineKind kind)
{
    switch (kind) {
    case TxPipelineKind::Mute: return "Mute";
    case TxPipelineKind::FixedCw: return "FixedCw";
    case TxPipelineKind::SweepCw: return "SweepCw";
    case TxPipelineKind::FixedPlayback: return "FixedPlayback";
    case TxPipelineKind::SweepPlayback: return "SweepPlayback";
    case TxPipelineKind::FixedStream: return "FixedStream";
    case TxPipelineKind::SweepStream: return "SweepStream";
    case TxPipelineKind::Invalid: return "Invalid";
    }
    // Reached only by a value outside the cases above, such as a bad cast; Invalid has its own
    // name.
    return "Unknown";
}

const char *toString(CarrierPlanKind kind)
{
    switch (kind) {
    case CarrierPlanKind::Fixed: return "Fixed";
    case CarrierPlanKind::FScan: return "FScan";
    case CarrierPlanKind::LScan: return "LScan";
    case CarrierPlanKind::MScan: return "MScan";
    }
    // With no default label, compilers can warn when a new enumerator lacks a case.
    return "Unknown";
}

const char *toString(BasebandProviderKind kind)
{
    switch (kind) {
    case BasebandProviderKind::None: return "None";
    case BasebandProviderKind::Playback: return "Playback";
    case BasebandProviderKind::Streaming: return "Streaming";
    }
    // Keeps the result non-null even for an unlisted value.
    return "Unknown";
}

} // namespace Core
