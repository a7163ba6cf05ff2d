#pragma once

#include "../devicemanager/idevice.h"
#include "applytracker.h"
#include "txapplytypes.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace Core {

class IBusiness;
class TxOrchestrator;
class TxPipelineRuntime;

namespace Internal {

// The common device settings as the TX pipeline sends them; defaults without the
// common device profile.
CORE_EXPORT TxCommonSettings currentTxCommonSettings();

// Decides what the transmitter does. Every change of "RF", "Mod", the common device
// settings, the selected business, the carrier plan or the device's capabilities becomes
// one refresh on the next event-loop turn, which resolves the pipeline, builds the request
// and hands it to the core apply queue, or activates the business that configures the
// device itself. GUI thread only.
class CORE_EXPORT TxSessionService : public QObject
{
    Q_OBJECT

public:
    using CarrierPlanContextProvider = std::function<bool(TxCarrierPlanContext *)>;

    explicit TxSessionService(QObject *parent = nullptr);
    ~TxSessionService() override;

    // The last one constructed, or null.
    static TxSessionService *instance();

    // The output off from start-up until the first refresh: the Mute business carries it
    // out, handed a request like any other, so that its end (a refusal too) is heard.
    void startMuted();

    // The user asked for it (a click, a remote request): a new action, whose refusal is
    // told once. Edits of properties count as the user's by themselves.
    void requestRefresh();
    // A change the program made (a waveform made again, restored settings, the device's
    // state, a profile change): what is owed is refreshed under the user's last action.
    void followChange();
    // The next refresh runs a single sweep again even when nothing changed.
    void requestSweepExecution();
    // The low-power setting changed: with RF off the device must be configured again.
    void requestLowPowerPolicyRefresh();

    // Does not refresh by itself.
    void setSelectedBusiness(IBusiness *business);
    IBusiness *selectedBusiness() const;

    // Plan changes do not refresh by themselves; callers call requestRefresh().
    bool canSelectCarrierPlan(CarrierPlanKind plan, QString *error) const;
    bool selectCarrierPlan(CarrierPlanKind plan, QString *error);
    void setCarrierPlan(CarrierPlanKind plan);
    CarrierPlanKind carrierPlan() const { return m_carrierPlan; }

    // Fills FScan and LScan contexts while its owner lives.
    void setCarrierPlanContextProvider(QObject *owner, const CarrierPlanContextProvider &provider);
    // Null clears whatever is registered; otherwise only this owner's live provider.
    void clearCarrierPlanContextProvider(QObject *owner);

    void setUpdatesSuspended(bool suspended);
    bool updatesSuspended() const { return m_updatesSuspended; }

    TxPipelineKind appliedPipeline() const { return m_appliedPipeline; }
    TxApplyRequest appliedRequest() const { return m_appliedRequest; }
    bool hasAppliedRequest() const { return m_hasAppliedRequest; }
    bool mscanRunning() const;
    // The user switched RF off and the instrument refused: RF reads On, as the instrument
    // holds it, and the off goes again once the instrument answers after a pause.
    bool rfOffRefused() const { return m_rfOffRefused; }
    // The output may be on at the instrument: the output it holds is on, or not known to be
    // off (a request that turns an output on may have reached it, or an off is under way,
    // owed or refused).
    bool outputMayBeOn() const;

    // How long a refused core apply waits before it is tried once more (default 2000 ms).
    static void setRefusedApplyRetryDelayMs(int ms);

signals:
    void deviceConfigurationDone(Core::IDevice::Profile profile, QString error);
    void sweepConfigurationDone(Core::TxCarrierPlanContext carrier, QString error);
    void rmsPowerDisplayChanged(Core::TxRmsPowerDisplay display);
    void carrierPlanChanged(Core::CarrierPlanKind carrierPlan);
    void appliedStateChanged();

private:
    // A refresh is owed; the runtime must not coalesce the next request.
    void oweRefresh();
    // The one place a user's action is taken in.
    void noteUserAction();
    void schedulePendingRefresh();
    void processPendingRefresh();
    bool canRefresh() const;
    void update(bool force);
    // refusal: why the selected provider cannot play at all (it refused its context).
    TxApplyRequest buildRequest(TxPipelineKind pipeline, IBusiness *business, QString *refusal = nullptr) const;
    bool fillCarrier(TxCarrierPlanContext *carrier, const CurrentDeviceCapabilitySnapshot &snapshot) const;
    void route(const TxApplyRequest &request, IBusiness *business, bool forced);
    void routeLegacy(const TxApplyRequest &request, IBusiness *business, bool changed);
    void handToBusiness(IBusiness *target, const TxApplyRequest &request);
    void onBridgedApplyEnded(quint64 number, ApplyStatus status, const QString &error, CarrierOutcome carrier);
    void onDevicePolled();
    void onCoreApplyFailed(const TxApplyRequest &request);
    // Carries out what the tracker decided for the newest request's end.
    void takeStep(ApplyTracker::Step step, const TxApplyRequest &request, const QString &error);
    void switchOutputOff(const TxApplyRequest &request, IBusiness *business, const QString &reason);
    bool restoreRefusedCarrier(const TxApplyRequest &request, const QString &reason);
    void holdTakenCarrier(const TxApplyRequest &request);
    void noteEnd(ApplyStatus status);
    void showNothingRuns();
    void switchPageOff(IBusiness *business);
    bool keepStreamUntilOff(const TxApplyRequest &request);
    void endKeptStream();
    void deactivateActiveBusiness();
    void publishApplied(const TxApplyRequest &request);
    void publishRmsDisplay(const TxRmsPowerDisplay &display);
    void onPayloadMaterializationRequired(const TxApplyRequest &request);
    void onCapabilitiesAboutToChange();
    void onCapabilitiesReady(const CurrentDeviceCapabilitySnapshot &snapshot);
    void onDeviceRespondingChanged();

    QPointer<IBusiness> m_selectedBusiness;
    CarrierPlanKind m_carrierPlan = CarrierPlanKind::Fixed;
    QPointer<QObject> m_providerOwner;
    CarrierPlanContextProvider m_provider;
    TxOrchestrator *m_orchestrator = nullptr;
    TxPipelineRuntime *m_runtime = nullptr;
    TxPipelineKind m_appliedPipeline = TxPipelineKind::Mute;
    TxApplyRequest m_appliedRequest;
    // Every configuration's end goes through it: the newest request, owed, retried or refused.
    ApplyTracker m_tracker;
    // The tracker's newest request, and whether it went to m_bridgeTarget or the core runtime.
    TxApplyRequest m_handedRequest;
    bool m_bridged = false;
    bool m_refusalTold = false; // for the user's action the newest request serves
    // The user acted since the last refresh: the next request built serves a new action.
    bool m_userActed = false;
    // What the newest request's failure did to its carrier.
    CarrierOutcome m_carrierOutcome = CarrierOutcome::Unknown;
    // A refusal since the last success left no output running (the driver could not start
    // again the output its stops had ended).
    bool m_outputStopped = false;
    // The retry of a refused playback went to the runtime with its waveform.
    bool m_retryOut = false;
    // The carrier the instrument holds: that of the last request recorded as applied, or of
    // a refused one whose carrier went in.
    struct HeldCarrier
    {
        bool known = false;
        double center = 0;
        double level = 0;
    };
    HeldCarrier m_heldCarrier;
    bool m_rfOffRefused = false;
    bool m_showingRefusal = false; // the window is being put back as the instrument holds it
    // The request whose refusal a business told: the put-back handed next (its page going
    // Off) is not told again. Over once that put-back ends or a newer request is handed.
    quint64 m_putBackAfter = 0;
    // The last output the instrument took has RF on; kept where a refused request is no
    // longer counted as applied, as the instrument still holds it.
    bool m_carrierOn = false;
    QPointer<IBusiness> m_bridgeTarget;
    // The stream business that goes on sending while its RF off is not taken yet.
    QPointer<IBusiness> m_streamUntilOff;
    TxRmsPowerDisplay m_lastRmsDisplay;
    bool m_hasAppliedRequest = false;
    bool m_rmsDisplayPublished = false;
    bool m_updatesSuspended = false;
    bool m_capabilitiesChanging = false;
    bool m_capabilitiesReady = false;
    bool m_refreshRequested = false;
    bool m_refreshScheduled = false;
    bool m_sweepExecutionRequested = false;
    bool m_legacyDelayed = false;
    // The reason a provider cannot play that the user was told of, so it is told once.
    QString m_unplayableShown;
};

} // namespace Internal
} // namespace Core
