#pragma once

#include "../devicemanager/idevice.h"
#include "txapplytypes.h"

#include <QObject>

namespace Core {

// The core pipeline's door to the device I/O worker: one job at a time, each the request
// the session decided on, by its number. It keeps no wish of its own and decides nothing
// of what goes: the session hands a request only while none is in flight, and hears of
// every end (jobEnded). What it reports of the requests that ended (applied, the writeback
// signals, applyStateChanged) is a record of those ends, never what the instrument holds:
// that is the output account's alone. GUI thread only.
class CORE_EXPORT TxPipelineRuntime : public QObject
{
    Q_OBJECT

public:
    explicit TxPipelineRuntime(QObject *parent = nullptr);
    ~TxPipelineRuntime() override;

    static bool isCoreManaged(TxPipelineKind kind);
    static bool canManageRequest(const TxApplyRequest &request);

    // Dispatches the request. False once destruction has begun, or while a job is in
    // flight (nothing is queued behind it). number: the caller's name for the request,
    // carried by its end (jobEnded).
    bool requestApply(const TxApplyRequest &request, bool forceExecution, quint64 number = 0);
    // Results of jobs dispatched before are ended unrecorded; the executor forgets its state.
    void deactivate();

    // The request whose job last succeeded in this epoch, else the one dispatched last
    // (Invalid: neither).
    TxPipelineKind currentPipeline() const;
    TxApplyRequest currentRequest() const { return m_hasApplied ? m_applied : m_desired; }
    bool hasApplied() const { return m_hasApplied; }
    TxApplyRequest applied() const { return m_applied; }
    bool isActive() const { return m_active; }
    bool isApplyInFlight() const { return m_applyInFlight; }

signals:
    // The ends of the current epoch's jobs for the current device: a success's read-back,
    // or a failure's text with a default profile.
    void deviceConfigurationDone(Core::IDevice::Profile profile, QString error);
    void sweepConfigurationDone(Core::TxCarrierPlanContext carrier, QString error);
    void playbackPayloadMaterializationRequired(Core::TxApplyRequest request);
    // Such an end: the effective request on success, the request asked for on failure.
    void applyStateChanged(Core::TxApplyRequest request, bool succeeded);
    void applyQueueIdle();
    // Every end of a job, current or not, with its number.
    void jobEnded(Core::TxApplyResult result);

private:
    void onTxApplyFinished(const TxApplyResult &result);
    void dispatch(const TxApplyJob &job);

    quint64 m_epoch = 1;
    quint64 m_generationCounter = 0;
    bool m_active = false;
    bool m_accepting = true;
    bool m_applyInFlight = false;
    TxApplyJob m_inFlightJob;
    bool m_hasDesired = false;
    TxApplyRequest m_desired;
    bool m_hasApplied = false;
    TxApplyRequest m_applied;
    quint64 m_awaitingMaterializationPayloadId = 0;
};

} // namespace Core
