/*
 * Compares apply requests part by part and derives from a request what it makes the instrument do.
 * The comparisons are exact and cover whole structs, so a field left out of one would let a change
 * go unnoticed. The derived answers rest on the pipeline kind, with playback counting once its
 * payload is ready. deviceProfileOf carries the shared settings over into the form a device is
 * configured with.
 */
#include "txapplytypes.h"

namespace Core {

// A field added to TxCommonSettings has to be added here too: TxPipelineExecutor relies on this
// comparison to tell that nothing but the clock output changed.
bool operator==(const TxCommonSettings &a, const TxCommonSettings &b)
{
    return a.center == b.center && a.level == b.level && a.triggerCount == b.triggerCount
           && a.triggerSource == b.triggerSource && a.triggerAction == b.triggerAction
           && a.triggerEdge == b.triggerEdge && a.triggerOutSource == b.triggerOutSource
           && a.triggerOutAction == b.triggerOutAction && a.triggerOutEdge == b.triggerOutEdge
           && a.refClockSource == b.refClockSource && a.rfPort == b.rfPort && a.loMode == b.loMode
           && a.refClockFrequency == b.refClockFrequency && a.systemClockOut == b.systemClockOut
           && a.triggerOutState == b.triggerOutState;
}

// Fields the plan's kind does not use are compared as well, and so are the two revisions: the same
// sweep under another draft revision counts as different.
bool operator==(const TxCarrierPlanContext &a, const TxCarrierPlanContext &b)
{
    // QVector's == takes one shared vector as equal before comparing points.
    return a.kind == b.kind && a.startFrequency == b.startFrequency && a.stopFrequency == b.stopFrequency
           && a.frequencyStep == b.frequencyStep && a.startLevel == b.startLevel && a.stopLevel == b.stopLevel
           && a.levelStep == b.levelStep && a.dwellTime == b.dwellTime && a.points == b.points
           && a.submissionRevision == b.submissionRevision && a.draftRevision == b.draftRevision;
}

// The debug name and status text take part, so a changed wording alone makes two contexts unequal.
bool operator==(const TxProviderExecutionContext &a, const TxProviderExecutionContext &b)
{
    return a.providerKind == b.providerKind && a.providerDebugName == b.providerDebugName
           && a.sampleRate == b.sampleRate && a.centerOffset == b.centerOffset && a.payload == b.payload
           && a.powerMetrics == b.powerMetrics && a.payloadReady == b.payloadReady
           && a.coreExecutable == b.coreExecutable && a.statusText == b.statusText;
}

// Pipelines outside playback need no payload to count as on.
bool outputOnIn(const TxApplyRequest &request)
{
    return request.pipeline != TxPipelineKind::Mute && request.pipeline != TxPipelineKind::Invalid
           && (!isPlaybackPipeline(request.pipeline) || request.provider.payloadReady);
}

bool modulatedIn(const TxApplyRequest &request)
{
    return isStreamPipeline(request.pipeline)
           || (isPlaybackPipeline(request.pipeline) && request.provider.payloadReady);
}

TxRmsPowerDisplay rmsPowerDisplayOf(const TxApplyRequest &r)
{
    // One figure can be given only where the level holds still for the whole run, so a level or
    // list sweep gives an invalid result.
    const bool fscan = r.carrier.kind == CarrierPlanKind::FScan;
    const TxPowerMetrics &metrics = r.provider.powerMetrics;
    switch (r.pipeline) {
    case TxPipelineKind::FixedCw:
        return {true, r.common.level};
    case TxPipelineKind::SweepCw:
        return fscan ? TxRmsPowerDisplay{true, r.common.level} : TxRmsPowerDisplay{};
    case TxPipelineKind::FixedPlayback:
    case TxPipelineKind::SweepPlayback:
        // The mean is relative to full scale and is therefore added to the level: -10 with a mean
        // of -12 gives -22.
        if (metrics.valid && r.provider.payloadReady && (r.pipeline == TxPipelineKind::FixedPlayback || fscan))
            return {true, r.common.level + metrics.meanPowerDbfs};
        return {};
    default:
        return {};
    }
}

// Fields not copied keep the defaults of IDevice::Profile. A new common setting must be copied
// here to be part of a device configuration.
IDevice::Profile deviceProfileOf(const TxCommonSettings &c)
{
    IDevice::Profile p;
    p.center = c.center;
    p.level = c.level;
    p.triggerCount = c.triggerCount;
    p.refClockFrequency = c.refClockFrequency;
    p.refClockSource = c.refClockSource;
    p.rfPort = c.rfPort;
    p.loMode = c.loMode;
    p.triggerSource = c.triggerSource;
    p.triggerAction = c.triggerAction;
    p.triggerEdge = c.triggerEdge;
    p.triggerOutSource = c.triggerOutSource;
    p.triggerOutAction = c.triggerOutAction;
    p.triggerOutEdge = c.triggerOutEdge;
    p.systemClockOut = c.systemClockOut;
    p.triggerOutState = c.triggerOutState;
    return p;
}

} // namespace Core
