#pragma once

#include "../devicemanager/idevice.h"
#include "txapplytypes.h"

#include <QObject>

#include <optional>

namespace Core {

// Applies one TX request to the current device, on the device I/O thread. Remembers the
// effective request; which payload the device memory holds is the device's account.
class CORE_EXPORT TxPipelineExecutor : public QObject
{
    Q_OBJECT

public:
    explicit TxPipelineExecutor(QObject *parent = nullptr);

    bool requestApply(const TxApplyRequest &request);
    void deactivate();

    const TxApplyRequest &currentRequest() const { return m_request; }
    bool isActive() const { return m_active; }
    QString lastError() const { return m_lastError; }
    TxApplyFailureReason lastFailureReason() const { return m_lastFailureReason; }
    bool lastFailureWasStaleDevice() const
    {
        return m_lastFailureReason == TxApplyFailureReason::StaleDeviceRejected;
    }

    // Pipelines the core applies itself; the others configure the device through their business.
    static bool isCoreManaged(TxPipelineKind kind);

signals:
    void deviceConfigurationDone(Core::IDevice::Profile profile, QString error);
    void sweepConfigurationDone(Core::TxCarrierPlanContext carrier, QString error);

private:
    QString validate(const TxApplyRequest &request) const;
    TxApplyRequest normalized(const TxApplyRequest &request) const;
    IDevice::Profile filledProfile() const;
    IDevice *openDevice(const char *pipeline) const;

    bool applyCarrierOnly(const char *pipeline, Utils::Id mode);
    bool applySweepCw();
    bool applyFixedPlayback();
    bool applySweepPlayback();

    bool startSweep(IDevice *device, const IDevice::Profile &readBack, QString *error);
    bool querySweepWriteback(IDevice *device, IDevice::Profile *profile, TxCarrierPlanContext *carrier,
                             QString *error) const;
    // The sweep's read-back: logged, written into the request and signalled.
    void publishSweepWriteback(IDevice *device, const IDevice::Profile &readBack);
    void publishProfile(const IDevice::Profile &profile);

    // Configures play-from-memory, or asks for the payload again when its samples are gone.
    bool configurePlayFromRam(IDevice *device, const char *phase, IDevice::Profile &profile, IDevice::Profile *out);
    bool isPlayable() const;
    bool isResident(const IDevice *device) const;
    bool upload(IDevice *device);
    bool requestMaterialization(const char *phase);
    // A request that changes only the clock output of what the instrument still plays as
    // this executor left it: that record alone, the output playing on. False when it is
    // not such a request.
    bool applyClockOutputAlone(const TxApplyRequest &next, bool *ok);

    TxApplyRequest m_request;
    // The request last applied whole, as it came, and the output account it left.
    std::optional<TxApplyRequest> m_appliedWhole;
    OutputAccount m_accountAfter;
    bool m_active = false;
    QString m_lastError;
    // What the device said about the step that failed, for the failure text.
    QString m_deviceError;
    TxApplyFailureReason m_lastFailureReason = TxApplyFailureReason::NoFailure;
};

} // namespace Core
