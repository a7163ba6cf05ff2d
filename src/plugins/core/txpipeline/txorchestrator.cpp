/*
 * Keeps the switches, the carrier plan and the provider as one snapshot and works out which
 * transmit pipeline they call for. The setters only store, so several can be called in a row
 * before one resolve takes them all in. resolve hands the snapshot to resolvePipeline, logs what
 * changed and emits pipelineChanged when the kind differs. muteReason repeats the provider checks
 * of resolvePipeline in words, so the two have to be kept in step.
 */
#include "txorchestrator.h"

#include <QtDebug>

namespace Core {
namespace {

constexpr char LogTag[] = "[TxOrchestrator]";

const char *orchestratorOnOff(bool on) { return on ? "ON" : "OFF"; }
const char *orchestratorYesNo(bool yes) { return yes ? "Y" : "N"; }

// A plan kind other than Fixed counts as a sweep, including one added to the enum later.
bool isSweep(CarrierPlanKind plan) { return plan != CarrierPlanKind::Fixed; }

// Why a snapshot with RF and MOD on fell back to Mute; empty when there is nothing to say.
QString muteReason(const TxPipelineSnapshot &s)
{
    if (s.basebandProvider == BasebandProviderKind::None)
        return QStringLiteral("MOD is ON but no baseband provider is selected");
    const QString provider = s.providerDebugName.isEmpty() ? QStringLiteral("<none>") : s.providerDebugName;
    const BasebandProviderCapabilities &caps = s.providerCapabilities;
    // The checks run in the order of resolvePipeline, so the reason given is the check that
    // stopped it. A provider that needs a continuous carrier and lacks sweep support too is
    // reported for the first of the two.
    if (isSweep(s.carrierPlan)) {
        if (caps.requiresContinuousCarrier)
            return QStringLiteral("Provider \"%1\" requires continuous carrier and cannot run with Sweep").arg(provider);
        if (!caps.supportsSweepCarrier)
            return QStringLiteral("Provider \"%1\" does not support Sweep carrier").arg(provider);
        return {};
    }
    if (!caps.supportsFixedCarrier)
        return QStringLiteral("Provider \"%1\" does not support Fixed carrier").arg(provider);
    // No capability check failed here, so the Mute came from a provider kind for which
    // resolvePipeline's last switch has no pipeline.
    return {};
}

void logSnapshot(const TxPipelineSnapshot &s, TxPipelineKind pipeline)
{
    const BasebandProviderCapabilities &caps = s.providerCapabilities;
    qWarning("%s Snapshot |RF:%s  MOD:%s  Carrier:%s  Baseband:%s  Provider:\"%s\"  "
             "Caps[Fixed:%s Sweep:%s Continuous:%s]  Business:\"%s\"  => Pipeline: %s",
             LogTag, orchestratorOnOff(s.rfEnabled), orchestratorOnOff(s.modEnabled), toString(s.carrierPlan),
             toString(s.basebandProvider), qUtf8Printable(s.providerDebugName), orchestratorYesNo(caps.supportsFixedCarrier),
             orchestratorYesNo(caps.supportsSweepCarrier), orchestratorYesNo(caps.requiresContinuousCarrier),
             qUtf8Printable(s.selectedBusinessName), toString(pipeline));
    // With RF off, Mute is what was asked for; it needs a reason only when both switches are on.
    if (pipeline == TxPipelineKind::Mute && s.rfEnabled && s.modEnabled) {
        const QString reason = muteReason(s);
        if (!reason.isEmpty())
            qWarning("%s  ** Fallback to Mute: %s", LogTag, qUtf8Printable(reason));
    }
}

} // namespace

TxOrchestrator::TxOrchestrator(QObject *parent) : QObject(parent) {}

void TxOrchestrator::setRfEnabled(bool enabled) { m_snapshot.rfEnabled = enabled; }
void TxOrchestrator::setModEnabled(bool enabled) { m_snapshot.modEnabled = enabled; }
void TxOrchestrator::setCarrierPlan(CarrierPlanKind plan) { m_snapshot.carrierPlan = plan; }
void TxOrchestrator::setBasebandProvider(BasebandProviderKind provider) { m_snapshot.basebandProvider = provider; }

void TxOrchestrator::setBasebandProviderCapabilities(const BasebandProviderCapabilities &capabilities)
{
    m_snapshot.providerCapabilities = capabilities;
}

void TxOrchestrator::setProviderDebugName(const QString &name) { m_snapshot.providerDebugName = name; }
void TxOrchestrator::setSelectedBusinessName(const QString &name) { m_snapshot.selectedBusinessName = name; }

// Works from its argument alone, so it can be asked about a snapshot other than the current one.
// RF off outranks the rest. With MOD off the provider is not looked at, so a CW pipeline needs
// none.
TxPipelineKind TxOrchestrator::resolvePipeline(const TxPipelineSnapshot &s)
{
    const bool sweep = isSweep(s.carrierPlan);
    if (!s.rfEnabled)
        return TxPipelineKind::Mute;
    if (!s.modEnabled)
        return sweep ? TxPipelineKind::SweepCw : TxPipelineKind::FixedCw;
    if (s.basebandProvider == BasebandProviderKind::None)
        return TxPipelineKind::Mute;
    const BasebandProviderCapabilities &caps = s.providerCapabilities;
    // Tested apart from sweep support: a provider that claims both sweep support and a continuous
    // carrier is still muted under a sweep.
    if (sweep && caps.requiresContinuousCarrier)
        return TxPipelineKind::Mute;
    if (sweep ? !caps.supportsSweepCarrier : !caps.supportsFixedCarrier)
        return TxPipelineKind::Mute;
    switch (s.basebandProvider) {
    case BasebandProviderKind::Playback:
        return sweep ? TxPipelineKind::SweepPlayback : TxPipelineKind::FixedPlayback;
    case BasebandProviderKind::Streaming:
        return sweep ? TxPipelineKind::SweepStream : TxPipelineKind::FixedStream;
    default:
        return TxPipelineKind::Mute;
    }
}

void TxOrchestrator::resolve()
{
    const TxPipelineKind pipeline = resolvePipeline(m_snapshot);
    // m_hasResolved lets the first call through even when the snapshot still equals the default
    // one, so the starting state is logged.
    if (m_hasResolved && m_snapshot == m_lastResolved && pipeline == m_currentPipeline)
        return;
    logSnapshot(m_snapshot, pipeline);
    m_lastResolved = m_snapshot;
    m_hasResolved = true;
    // The new kind is stored before the signal goes out, so a slot that calls currentPipeline or
    // resolve finds it in place. A first resolve that gives Mute emits nothing, because
    // m_currentPipeline starts as Mute.
    if (pipeline != m_currentPipeline) {
        const TxPipelineKind old = m_currentPipeline;
        m_currentPipeline = pipeline;
        emit pipelineChanged(pipeline, old);
    }
}

} // namespace Core
