#pragma once

#include "txpipelinekinds.h"

#include <QObject>

namespace Core {

// Turns the switches and the selected business into one pipeline kind. GUI thread only.
class CORE_EXPORT TxOrchestrator : public QObject
{
    Q_OBJECT

public:
    explicit TxOrchestrator(QObject *parent = nullptr);

    void setRfEnabled(bool enabled);
    void setModEnabled(bool enabled);
    void setCarrierPlan(CarrierPlanKind plan);
    void setBasebandProvider(BasebandProviderKind provider);
    void setBasebandProviderCapabilities(const BasebandProviderCapabilities &capabilities);
    void setProviderDebugName(const QString &name);
    void setSelectedBusinessName(const QString &name);

    // Resolves the current snapshot; logs it when it or the result changed.
    void resolve();
    static TxPipelineKind resolvePipeline(const TxPipelineSnapshot &snapshot);

    TxPipelineKind currentPipeline() const { return m_currentPipeline; }
    TxPipelineSnapshot currentSnapshot() const { return m_snapshot; }

signals:
    void pipelineChanged(Core::TxPipelineKind newPipeline, Core::TxPipelineKind oldPipeline);

private:
    TxPipelineSnapshot m_snapshot;
    TxPipelineSnapshot m_lastResolved;
    TxPipelineKind m_currentPipeline = TxPipelineKind::Mute;
    bool m_hasResolved = false;
};

} // namespace Core
