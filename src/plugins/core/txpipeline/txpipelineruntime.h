#pragma once

#include "../devicemanager/idevice.h"
#include "txapplytypes.h"

#include <QObject>

namespace Core {

// The serialized apply queue of the core pipeline: at most one job on the device I/O
// worker and one pending (always the latest). Requests that change nothing are dropped,
// and a result counts only while it belongs to the current epoch, device and desired
// request. GUI thread only.
class CORE_EXPORT TxPipelineRuntime : public QObject
{
    Q_OBJECT

public:
    explicit TxPipelineRuntime(QObject *parent = nullptr);
    ~TxPipelineRuntime() override;

    static bool isCoreManaged(TxPipelineKind kind);
    static bool canManageRequest(const TxApplyRequest &request);

    // False only once destruction has begun. number: the caller's name for the request,
    // carried by its end (jobEnded); a numbered request is never coalesced.
    bool requestApply(const TxApplyRequest &request, bool forceExecution, quint64 number = 0);
    void deactivate();
    void markDesiredStateDirty() { m_desiredStateDirty = true; }

    TxPipelineKind currentPipeline() const;
    TxApplyRequest currentRequest() const { return m_hasApplied ? m_applied : m_desired; }
    bool isActive() const { return m_active; }
    bool isApplyInFlight() const { return m_applyInFlight; }

signals:
    void deviceConfigurationDone(Core::IDevice::Profile profile, QString error);
    void sweepConfigurationDone(Core::TxCarrierPlanContext carrier, QString error);
    void playbackPayloadMaterializationRequired(Core::TxApplyRequest request);
    void applyStateChanged(Core::TxApplyRequest request, bool succeeded);
    void applyQueueIdle();
    // Every end of a job, current or not, and a request the hardware already held: what
    // the instrument took is known from it whoever asks no more.
    void jobEnded(Core::TxApplyResult result);

private:
    void onTxApplyFinished(const TxApplyResult &result);
    void conclude(const TxApplyResult &result, bool accepted, bool materialize, bool told);
    void dispatch(const TxApplyJob &job);
    void dropPending();
    void takePendingAndDispatch();

    quint64 m_epoch = 1;
    quint64 m_generationCounter = 0;
    bool m_active = false;
    bool m_accepting = true;
    bool m_desiredStateDirty = false;
    bool m_hasDesired = false;
    quint64 m_desiredGeneration = 0;
    TxApplyRequest m_desired;
    bool m_desiredNotCarriedOut = false;
    bool m_applyInFlight = false;
    TxApplyJob m_inFlightJob;
    bool m_hasPending = false;
    bool m_pendingForce = false;
    TxApplyJob m_pendingJob;
    bool m_hasEffective = false;
    TxApplyRequest m_effective;
    bool m_hasApplied = false;
    TxApplyRequest m_applied;
    quint64 m_awaitingMaterializationPayloadId = 0;
};

} // namespace Core
