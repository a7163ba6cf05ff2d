/*
 * Sorts TX output into pipelines and holds the inputs that choice is made from, as plain enums and
 * comparable value structs. A TxPipelineSnapshot gathers the switches, carrier plan and provider,
 * and a TxPipelineKind names the pipeline, which callers then classify with the predicates. These
 * overlap: SweepPlayback is both a sweep and a playback, while Mute, FixedCw and Invalid answer
 * false to all three.
 */
#pragma once

#include "../core_global.h"

#include <QMetaType>
#include <QString>

namespace Core {

// The numbers are compared, logged and stored: never renumber.
enum class TxPipelineKind : int {
    Mute = 0,
    FixedCw = 1,
    SweepCw = 2,
    FixedPlayback = 3,
    SweepPlayback = 4,
    FixedStream = 5,
    SweepStream = 6,
    // Not the zero value: a value-initialised TxPipelineKind{} reads as Mute, so "no pipeline" has
    // to be set explicitly.
    Invalid = 7
};

enum class CarrierPlanKind : int { Fixed = 0, FScan = 1, LScan = 2, MScan = 3 };

enum class BasebandProviderKind : int { None = 0, Playback = 1, Streaming = 2 };

constexpr bool isSweepPipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::SweepCw || kind == TxPipelineKind::SweepPlayback
           || kind == TxPipelineKind::SweepStream;
}

constexpr bool isPlaybackPipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::FixedPlayback || kind == TxPipelineKind::SweepPlayback;
}

constexpr bool isStreamPipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::FixedStream || kind == TxPipelineKind::SweepStream;
}

CORE_EXPORT const char *toString(TxPipelineKind kind);
CORE_EXPORT const char *toString(CarrierPlanKind kind);
CORE_EXPORT const char *toString(BasebandProviderKind kind);

struct BasebandProviderCapabilities
{
    bool supportsFixedCarrier = false;
    bool supportsSweepCarrier = false;
    bool requiresContinuousCarrier = false;

    // Compares field by field: a field added to the struct must be added here too, or a change in
    // it goes unnoticed, also by the snapshot's comparison.
    friend bool operator==(const BasebandProviderCapabilities &a, const BasebandProviderCapabilities &b)
    {
        return a.supportsFixedCarrier == b.supportsFixedCarrier && a.supportsSweepCarrier == b.supportsSweepCarrier
               && a.requiresContinuousCarrier == b.requiresContinuousCarrier;
    }
    friend bool operator!=(const BasebandProviderCapabilities &a, const BasebandProviderCapabilities &b)
    {
        return !(a == b);
    }
};

// What the orchestrator decides from: the switches, the carrier plan and the selected business.
struct TxPipelineSnapshot
{
    bool rfEnabled = false;
    bool modEnabled = false;
    CarrierPlanKind carrierPlan = CarrierPlanKind::Fixed;
    BasebandProviderKind basebandProvider = BasebandProviderKind::None;
    BasebandProviderCapabilities providerCapabilities;
    QString providerDebugName;
    QString selectedBusinessName;

    // The two names count as well, so snapshots that differ only in the selected business are
    // unequal.
    friend bool operator==(const TxPipelineSnapshot &a, const TxPipelineSnapshot &b)
    {
        return a.rfEnabled == b.rfEnabled && a.modEnabled == b.modEnabled && a.carrierPlan == b.carrierPlan
               && a.basebandProvider == b.basebandProvider && a.providerCapabilities == b.providerCapabilities
               && a.providerDebugName == b.providerDebugName && a.selectedBusinessName == b.selectedBusinessName;
    }
    friend bool operator!=(const TxPipelineSnapshot &a, const TxPipelineSnapshot &b) { return !(a == b); }
};

} // namespace Core

// The macro specialises a Qt template and must stand outside the namespace, with qualified names.
Q_DECLARE_METATYPE(Core::TxPipelineKind)
Q_DECLARE_METATYPE(Core::CarrierPlanKind)
Q_DECLARE_METATYPE(Core::BasebandProviderKind)
