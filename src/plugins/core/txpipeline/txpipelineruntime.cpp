#include "txpipelineruntime.h"

#include "../devicemanager/devicemanager.h"
#include "txpipelineexecutor.h"

#include <QDateTime>
#include <QTimer>
#include <QtDebug>

#include <utility>

namespace Core {
namespace {

constexpr char RuntimeTag[] = "[TxApplyQueue]";

const char *yesNo(bool yes) { return yes ? "yes" : "no"; }

} // namespace

TxPipelineRuntime::TxPipelineRuntime(QObject *parent)
    : QObject(parent)
{
    if (DeviceManager *manager = DeviceManager::instance())
        connect(manager, &DeviceManager::txApplyFinished, this, &TxPipelineRuntime::onTxApplyFinished);
}

TxPipelineRuntime::~TxPipelineRuntime()
{
    m_accepting = false;
    deactivate();
}

bool TxPipelineRuntime::isCoreManaged(TxPipelineKind kind)
{
    return TxPipelineExecutor::isCoreManaged(kind);
}

bool TxPipelineRuntime::canManageRequest(const TxApplyRequest &request)
{
    switch (request.pipeline) {
    case TxPipelineKind::Mute:
    case TxPipelineKind::FixedCw:
    case TxPipelineKind::SweepCw:
        return true;
    case TxPipelineKind::FixedPlayback:
        return request.provider.coreExecutable;
    case TxPipelineKind::SweepPlayback:
        return request.carrier.kind != CarrierPlanKind::Fixed && request.provider.coreExecutable;
    default:
        return false;
    }
}

TxPipelineKind TxPipelineRuntime::currentPipeline() const
{
    if (m_hasApplied)
        return m_applied.pipeline;
    return m_hasDesired ? m_desired.pipeline : TxPipelineKind::Invalid;
}

bool TxPipelineRuntime::requestApply(const TxApplyRequest &request, bool forceExecution, quint64 number)
{
    if (!m_accepting)
        return false;
    m_active = true;

    const PlaybackPayload &payload = request.provider.payload;
    if (m_awaitingMaterializationPayloadId != 0 && payload.identity() == m_awaitingMaterializationPayloadId
        && !payload.hasStorage()) {
        qWarning("%s released payload snapshot ignored while awaiting materialization: epoch=%llu provider=\"%s\" "
                 "payloadId=%llu",
                 RuntimeTag, m_epoch, qUtf8Printable(request.provider.providerDebugName), payload.identity());
        return true;
    }
    m_awaitingMaterializationPayloadId = 0;

    const bool wasDirty = m_desiredStateDirty;
    m_desiredStateDirty = false;
    if (!forceExecution && !wasDirty && number == 0 && !m_desiredNotCarriedOut && m_hasDesired
        && request == m_desired) {
        qWarning("%s duplicate desired request coalesced: epoch=%llu generation=%llu pipeline=%s", RuntimeTag, m_epoch,
                 m_desiredGeneration, toString(request.pipeline));
        return true;
    }

    TxApplyJob job;
    job.epoch = m_epoch;
    job.generation = ++m_generationCounter;
    job.number = number;
    job.enqueuedAtMs = QDateTime::currentMSecsSinceEpoch();
    job.request = request;
    m_desiredNotCarriedOut = false;
    m_hasDesired = true;
    m_desiredGeneration = job.generation;
    m_desired = request;

    if (m_applyInFlight) {
        // A forced pending job stays forced only while the same request is repeated.
        const bool forced = forceExecution || (m_hasPending && m_pendingForce && m_pendingJob.request == request);
        const bool replaced = m_hasPending;
        m_hasPending = true;
        m_pendingForce = forced;
        m_pendingJob = job;
        qWarning("%s pending latest %s: epoch=%llu generation=%llu pipeline=%s forceExecution=%s "
                 "inFlightGeneration=%llu",
                 RuntimeTag, replaced ? "replaced" : "stored", job.epoch, job.generation, toString(request.pipeline),
                 yesNo(forced), m_inFlightJob.generation);
    } else if (!forceExecution && m_hasEffective && request == m_effective) {
        qWarning("%s desired request already matches effective hardware: epoch=%llu generation=%llu pipeline=%s", RuntimeTag,
                 job.epoch, job.generation, toString(request.pipeline));
        m_applied = request;
        m_hasApplied = true;
        TxApplyResult held;
        held.epoch = job.epoch;
        held.generation = job.generation;
        held.number = number;
        held.request = held.effectiveRequest = request;
        held.success = true;
        emit jobEnded(held);
        emit applyStateChanged(m_applied, true);
    } else {
        dispatch(job);
    }
    return true;
}

void TxPipelineRuntime::dispatch(const TxApplyJob &job)
{
    m_applyInFlight = true;
    m_inFlightJob = job;
    const TxApplyRequest &r = job.request;
    qWarning("%s dispatch: epoch=%llu generation=%llu uid=%llu revision=%llu pipeline=%s payloadId=%llu", RuntimeTag,
             job.epoch, job.generation, r.uid, r.capabilityRevision, toString(r.pipeline),
             r.provider.payload.identity());
    if (DeviceManager::submitTxApply(job))
        return;

    TxApplyResult refused;
    refused.epoch = job.epoch;
    refused.generation = job.generation;
    refused.number = job.number;
    refused.request = job.request;
    refused.effectiveRequest = job.request;
    refused.error = QStringLiteral("Failed to queue TX apply on the device I/O worker");
    refused.status = ApplyStatus::LinkLost;
    // Never synchronously: the caller is still inside requestApply.
    QTimer::singleShot(0, this, [this, refused] { onTxApplyFinished(refused); });
}

void TxPipelineRuntime::dropPending()
{
    m_hasPending = false;
    m_pendingForce = false;
    m_pendingJob = TxApplyJob();
}

void TxPipelineRuntime::takePendingAndDispatch()
{
    const TxApplyJob job = m_pendingJob;
    dropPending();
    dispatch(job);
}

void TxPipelineRuntime::onTxApplyFinished(const TxApplyResult &result)
{
    if (!m_applyInFlight || result.epoch != m_inFlightJob.epoch || result.generation != m_inFlightJob.generation) {
        qWarning("%s unmatched completion dropped: epoch=%llu generation=%llu", RuntimeTag, result.epoch, result.generation);
        return;
    }
    m_applyInFlight = false;
    m_inFlightJob = TxApplyJob();

    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    const bool epochCurrent = result.epoch == m_epoch;
    const bool deviceCurrent = snapshot.usable() && snapshot.deviceUid == result.effectiveRequest.uid
                               && snapshot.capabilityRevision == result.effectiveRequest.capabilityRevision;
    const bool generationCurrent = m_hasDesired && m_desiredGeneration == result.generation;
    const bool desiredSatisfied = m_hasDesired && result.effectiveRequest == m_desired;
    // A failure of the desired request counts even while a refresh is owed: dropped, the
    // owed refresh would ask for the same request and send it once more, a try nobody
    // counts, and a last try's failure would never be heard. A success waits for the
    // refresh: its read-back would overwrite an edit made since.
    const bool ended = m_active && epochCurrent && deviceCurrent;
    const bool current = ended && !m_desiredStateDirty;
    const bool answersDesired = generationCurrent || desiredSatisfied;
    const bool materialize = result.failureReason == TxApplyFailureReason::PayloadMaterializationRequired
                             && current && answersDesired;
    const bool accepted = result.success && current && answersDesired;

    qWarning("%s completion: epoch=%llu generation=%llu success=%s accepted=%s materialization=%s queueMs=%lld "
             "executionMs=%lld",
             RuntimeTag, result.epoch, result.generation, yesNo(result.success), yesNo(accepted),
             materialize ? "requested" : "no", result.queueMs, result.executionMs);

    if (epochCurrent) {
        if (result.success) {
            if (deviceCurrent) {
                m_effective = result.effectiveRequest;
                m_hasEffective = true;
            }
        } else if (result.failureReason != TxApplyFailureReason::PayloadMaterializationRequired) {
            // The hardware state is unknown now: the executor must apply the next request in
            // full. An instrument that refused a step still holds the waveforms it took.
            m_effective = TxApplyRequest();
            m_hasEffective = false;
            DeviceManager::invalidateTxExecution(result.status == ApplyStatus::Refused
                                                 || result.status == ApplyStatus::RefusedOutputStopped);
        }
    }
    emit jobEnded(result);

    const bool told = !result.success && ended && answersDesired;
    if (!accepted && !materialize && !told)
        qWarning("%s completion writeback dropped: epochCurrent=%s deviceCurrent=%s generationCurrent=%s "
                 "desiredSatisfied=%s snapshotPending=%s staleDeviceRejected=%s",
                 RuntimeTag, yesNo(epochCurrent), yesNo(deviceCurrent), yesNo(generationCurrent), yesNo(desiredSatisfied),
                 yesNo(m_desiredStateDirty), yesNo(result.staleDeviceRejected));
    conclude(result, accepted, materialize, told);

    // A dirty state never runs the old pending job: whoever marked it submits a fresh request.
    if (!m_active || !m_hasDesired || m_desiredStateDirty) {
        dropPending();
        emit applyQueueIdle();
    } else if (m_hasPending && m_pendingForce) {
        takePendingAndDispatch();
    } else if (result.success && epochCurrent && deviceCurrent && result.effectiveRequest == m_desired) {
        dropPending();
        emit applyQueueIdle();
    } else if (!m_hasPending) {
        emit applyQueueIdle();
    } else {
        takePendingAndDispatch();
    }
}

void TxPipelineRuntime::conclude(const TxApplyResult &result, bool accepted, bool materialize, bool told)
{
    // A request that failed, or was answered for a device that is gone, is still owed: the
    // same request asked again (the instrument connected again) runs again.
    m_desiredNotCarriedOut = !accepted && !materialize;

    if (accepted) {
        m_applied = result.effectiveRequest;
        m_hasApplied = true;
        if (result.hasProfileWriteback)
            emit deviceConfigurationDone(result.profile, QString());
        if (result.hasCarrierWriteback)
            emit sweepConfigurationDone(result.carrier, QString());
        emit applyStateChanged(m_applied, true);
    } else if (materialize) {
        qWarning("%s request playback payload materialization: epoch=%llu generation=%llu provider=\"%s\" "
                 "payloadId=%llu",
                 RuntimeTag, result.epoch, result.generation, qUtf8Printable(result.request.provider.providerDebugName),
                 result.request.provider.payload.identity());
        m_hasDesired = false;
        m_desired = TxApplyRequest();
        dropPending();
        m_awaitingMaterializationPayloadId = result.request.provider.payload.identity();
        emit playbackPayloadMaterializationRequired(result.request);
    } else if (told) {
        // Also a failure overtaken in flight by the same request asked again: the same
        // request would fail alike, and a failure nobody hears of is retried without end.
        emit deviceConfigurationDone(IDevice::Profile(),
                                     result.error.isEmpty() ? QStringLiteral("TX apply failed") : result.error);
        emit applyStateChanged(result.request, false);
        m_hasDesired = false;
    }
}

void TxPipelineRuntime::deactivate()
{
    if (!m_active && !m_hasDesired && !m_hasPending && !m_hasEffective && !m_hasApplied)
        return;
    ++m_epoch;
    m_active = false;
    m_desiredStateDirty = false;
    m_hasDesired = false;
    m_desired = TxApplyRequest();
    m_desiredNotCarriedOut = false;
    dropPending();
    m_hasEffective = false;
    m_effective = TxApplyRequest();
    m_hasApplied = false;
    m_applied = TxApplyRequest();
    m_awaitingMaterializationPayloadId = 0;
    qWarning("%s invalidated coordinator state: newEpoch=%llu inFlight=%s", RuntimeTag, m_epoch, yesNo(m_applyInFlight));
    DeviceManager::invalidateTxExecution();
}

} // namespace Core
