#pragma once

#include "../devicemanager/idevice.h"
#include "txapplytypes.h"

#include <QObject>

namespace Core {

// The core pipeline's door to the device I/O worker: one job at a time, each the request
// the session decided on, by its number. It keeps no wish of its own and decides nothing
// of what goes: the session hands a request only while none is in flight, and hears of
// every end (jobEnded). GUI thread only.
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

    bool isActive() const { return m_active; }
    bool isApplyInFlight() const { return m_applyInFlight; }

signals:
    void playbackPayloadMaterializationRequired(Core::TxApplyRequest request);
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
    quint64 m_awaitingMaterializationPayloadId = 0;
};

} // namespace Core
