/*
 * Carries one TX request at a time to the device I/O worker and sorts out its end. requestApply
 * wraps the request in a job and dispatch submits it; the completion comes back to
 * onTxApplyFinished, which frees the slot, records the outcome and emits the signals. The
 * generation rises with each job, the epoch with each deactivate that has state to drop. A job
 * from an older epoch therefore still ends and frees the slot, but its result is not recorded.
 */
#include "txpipelineruntime.h"

#include "../devicemanager/devicemanager.h"
#include "txpipelineexecutor.h"

#include <QDateTime>
#include <QTimer>
#include <QtDebug>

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
    // Closed first, so that requestApply refuses whatever is asked from here on.
    m_accepting = false;
    deactivate();
}

bool TxPipelineRuntime::isCoreManaged(TxPipelineKind kind)
{
    return TxPipelineExecutor::isCoreManaged(kind);
}

bool TxPipelineRuntime::canManageRequest(const TxApplyRequest &request)
{
    // Judges the whole request, not its kind alone: a FixedPlayback whose provider is not
    // coreExecutable gives false, and the session then routes it to a business. Stream kinds and
    // Invalid fall to the default.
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
    // The applied request wins over a newer one under way: with FixedCw applied and Mute
    // dispatched, this stays FixedCw until Mute succeeds.
    if (m_hasApplied)
        return m_applied.pipeline;
    return m_hasDesired ? m_desired.pipeline : TxPipelineKind::Invalid;
}

bool TxPipelineRuntime::requestApply(const TxApplyRequest &request, bool forceExecution, quint64 number)
{
    if (!m_accepting)
        return false;
    if (m_applyInFlight) {
        // One request at a time reaches the instrument: the caller waits for the end.
        qWarning("%s busy: generation=%llu in flight; pipeline=%s not dispatched", RuntimeTag,
                 m_inFlightJob.generation, toString(request.pipeline));
        return false;
    }
    m_active = true;

    const PlaybackPayload &payload = request.provider.payload;
    // While a released payload is being made again, a request still carrying it counts as
    // accepted, but no job is made and no jobEnded follows for its number. Awaiting payload 42, a
    // request with 42 and no storage stops here; 42 with storage, or any other payload, clears the
    // wait and is dispatched.
    if (m_awaitingMaterializationPayloadId != 0 && payload.identity() == m_awaitingMaterializationPayloadId
        && !payload.hasStorage()) {
        qWarning("%s released payload snapshot ignored while awaiting materialization: epoch=%llu provider=\"%s\" "
                 "payloadId=%llu",
                 RuntimeTag, m_epoch, qUtf8Printable(request.provider.providerDebugName), payload.identity());
        return true;
    }
    m_awaitingMaterializationPayloadId = 0;

    TxApplyJob job;
    job.epoch = m_epoch;
    job.generation = ++m_generationCounter;
    job.number = number;
    job.enqueuedAtMs = QDateTime::currentMSecsSinceEpoch();
    job.offGeneration = DeviceManager::offGeneration();
    job.request = request;
    m_hasDesired = true;
    m_desired = request;
    dispatch(job);
    return true;
}

void TxPipelineRuntime::dispatch(const TxApplyJob &job)
{
    // Recorded before submitting, because onTxApplyFinished drops a completion that does not match
    // the job in flight.
    m_applyInFlight = true;
    m_inFlightJob = job;
    const TxApplyRequest &r = job.request;
    qWarning("%s dispatch: epoch=%llu generation=%llu number=%llu uid=%llu revision=%llu pipeline=%s payloadId=%llu",
             RuntimeTag, job.epoch, job.generation, job.number, r.uid, r.capabilityRevision, toString(r.pipeline),
             r.provider.payload.identity());
    if (DeviceManager::submitTxApply(job))
        return;

    // The refusal is shaped like a real completion: the copied epoch and generation let it match
    // the job in flight, and effectiveRequest is filled because the device check reads it.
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

void TxPipelineRuntime::onTxApplyFinished(const TxApplyResult &result)
{
    // Compared with the job's own epoch, not m_epoch, so a job overtaken by deactivate still
    // matches and frees the slot.
    if (!m_applyInFlight || result.epoch != m_inFlightJob.epoch || result.generation != m_inFlightJob.generation) {
        qWarning("%s unmatched completion dropped: epoch=%llu generation=%llu", RuntimeTag, result.epoch, result.generation);
        return;
    }
    // Freed before any signal goes out, so a directly connected slot can already hand over the
    // next request.
    m_applyInFlight = false;
    m_inFlightJob = TxApplyJob();

    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    const bool epochCurrent = result.epoch == m_epoch;
    // The device may have changed while the job ran: its uid and capability revision must both
    // still fit the request.
    const bool deviceCurrent = snapshot.usable() && snapshot.deviceUid == result.effectiveRequest.uid
                               && snapshot.capabilityRevision == result.effectiveRequest.capabilityRevision;
    const bool current = m_active && epochCurrent && deviceCurrent;
    const bool materialize =
        result.failureReason == TxApplyFailureReason::PayloadMaterializationRequired && current;
    qWarning("%s completion: epoch=%llu generation=%llu number=%llu success=%s current=%s materialization=%s "
             "queueMs=%lld executionMs=%lld",
             RuntimeTag, result.epoch, result.generation, result.number, yesNo(result.success), yesNo(current),
             materialize ? "requested" : "no", result.queueMs, result.executionMs);

    // The epoch alone decides here, even if the device is no longer current. A failure from an
    // older epoch needs no reset, as deactivate has already made that call.
    if (epochCurrent && !result.success && result.failureReason != TxApplyFailureReason::PayloadMaterializationRequired) {
        // The executor applies the next request in full.
        DeviceManager::invalidateTxExecution();
    }
    if (materialize) {
        qWarning("%s request playback payload materialization: epoch=%llu generation=%llu provider=\"%s\" "
                 "payloadId=%llu",
                 RuntimeTag, result.epoch, result.generation, qUtf8Printable(result.request.provider.providerDebugName),
                 result.request.provider.payload.identity());
        m_awaitingMaterializationPayloadId = result.request.provider.payload.identity();
        // Forgotten, so that currentPipeline falls back to the last applied request, or to
        // Invalid.
        m_hasDesired = false;
        m_desired = TxApplyRequest();
        emit playbackPayloadMaterializationRequired(result.request);
    } else if (current && result.success) {
        // Stored before the signals, so listeners that read applied() or currentRequest() already
        // see the new request.
        m_applied = result.effectiveRequest;
        m_hasApplied = true;
        if (result.hasProfileWriteback)
            emit deviceConfigurationDone(result.profile, QString());
        if (result.hasCarrierWriteback)
            emit sweepConfigurationDone(result.carrier, QString());
        emit applyStateChanged(m_applied, true);
    } else if (current) {
        m_hasDesired = false; // asked again, it is a request of its own
        m_desired = TxApplyRequest();
        emit deviceConfigurationDone(IDevice::Profile(),
                                     result.error.isEmpty() ? QStringLiteral("TX apply failed") : result.error);
        emit applyStateChanged(result.request, false);
    }
    // Sent for stale results too, and before applyQueueIdle, so the caller has settled this end
    // when it hears that the queue is idle.
    emit jobEnded(result);
    emit applyQueueIdle();
}

void TxPipelineRuntime::deactivate()
{
    if (!m_active && m_awaitingMaterializationPayloadId == 0)
        return;
    // m_applyInFlight is left alone, since the worker may still be busy with the job. If a job of
    // epoch 1 is under way, m_epoch becomes 2; its end then emits jobEnded and applyQueueIdle but
    // leaves m_applied empty.
    ++m_epoch;
    m_active = false;
    m_hasDesired = false;
    m_desired = TxApplyRequest();
    m_hasApplied = false;
    m_applied = TxApplyRequest();
    m_awaitingMaterializationPayloadId = 0;
    qWarning("%s invalidated coordinator state: newEpoch=%llu inFlight=%s", RuntimeTag, m_epoch, yesNo(m_applyInFlight));
    DeviceManager::invalidateTxExecution();
}

} // namespace Core
