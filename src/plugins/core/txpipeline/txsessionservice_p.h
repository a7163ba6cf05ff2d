#pragma once

#include "applytracker.h"
#include "txapplytypes.h"
#include "txsessionservice.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <QPointer>
#include <QTimer>
#include <QVector>

#include <optional>

namespace Core {

class IBusiness;
class TxOrchestrator;
class TxPipelineRuntime;

namespace Internal {

// A property that does not exist counts as off.
inline bool switchedOn(const char *name)
{
    const QPointer<PropertySystem::IProperty> property =
        PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
    return property && property->value().toBool();
}

class TxSessionServicePrivate
{
public:
    explicit TxSessionServicePrivate(TxSessionService *q);

    // A request handed out and the business that carries it (null: the core pipeline).
    struct Handed
    {
        quint64 number = 0;
        TxApplyRequest request;
        QPointer<IBusiness> target;
    };

    // What the user wants: the switches as the window shows them, but RF where it shows
    // what the instrument holds instead (an off the user asked for and it did not take).
    struct Wanted
    {
        std::optional<bool> rf;
    };
    bool wantedRf() const { return wanted.rf.value_or(switchedOn("RF")); }
    bool wantedMod() const { return switchedOn("Mod"); }
    // An off the user asked for that the instrument has not taken yet (an output not known
    // to be off counts as on).
    bool offOwed() const
    {
        const bool rfOff = held.known && held.request.pipeline == TxPipelineKind::Mute;
        return (!wantedRf() && !rfOff) || (!wantedMod() && held.modOn());
    }

    void oweRefresh();
    bool canRefresh() const;
    void schedulePendingRefresh();
    void processPendingRefresh();
    void update(bool force);
    bool owes(const TxApplyRequest &request, IBusiness *business, bool forced) const;
    IBusiness *legacyTarget(const TxApplyRequest &request, IBusiness *business) const;
    TxApplyRequest buildRequest(TxPipelineKind pipeline, IBusiness *business, QString *refusal = nullptr) const;
    bool fillCarrier(TxCarrierPlanContext *carrier, const CurrentDeviceCapabilitySnapshot &snapshot) const;

    void route(const TxApplyRequest &request, IBusiness *business, bool forced);
    void routeLegacy(const TxApplyRequest &request, IBusiness *business);
    quint64 hand(const TxApplyRequest &request, IBusiness *target);
    void handTo(IBusiness *target, const TxApplyRequest &request);
    const Handed *handedAs(quint64 number) const;

    void onCoreEnded(const TxApplyResult &result);
    void end(quint64 number, ApplyStatus status, const QString &error, CarrierOutcome carrier);
    void hold(const Handed &handed, ApplyStatus status, CarrierOutcome carrier);
    void putBack(const TxApplyRequest &request, ApplyStatus status, CarrierOutcome carrier, const QString &error,
                 bool tell);
    void loseAtOnce(const TxApplyRequest &request);
    void onDue();
    void onDevicePolled();
    void onDeviceRespondingChanged();
    void refuseStreamWithoutInstrument();

    template<typename Change>
    void asProgram(Change change)
    {
        ++programChanging;
        change();
        --programChanging;
    }
    void showSwitch(const char *name, bool on);
    void switchPageOff(IBusiness *business);
    void settleActiveBusiness();
    void deactivateActiveBusiness();
    void publishHeld(bool taken);
    void publishRmsDisplay(const TxRmsPowerDisplay &display);
    void onPayloadMaterializationRequired(const TxApplyRequest &request);
    void onCapabilitiesAboutToChange();
    void onCapabilitiesReady(const CurrentDeviceCapabilitySnapshot &snapshot);

    TxSessionService *const q;
    QPointer<IBusiness> selectedBusiness;
    CarrierPlanKind carrierPlan = CarrierPlanKind::Fixed;
    QPointer<QObject> providerOwner;
    TxSessionService::CarrierPlanContextProvider provider;
    TxOrchestrator *orchestrator;
    TxPipelineRuntime *runtime;
    TxRmsPowerDisplay lastRmsDisplay;
    bool rmsDisplayPublished = false;
    bool updatesSuspended = false;
    bool capabilitiesChanging = false;
    bool capabilitiesReady = false;
    bool refreshRequested = false;
    bool refreshScheduled = false;
    bool sweepExecutionRequested = false;
    bool legacyDelayed = false;
    // The reason a provider cannot play that the user was told of, so it is told once.
    QString unplayableShown;

    Wanted wanted;
    TxSessionService::Held held;
    QPointer<IBusiness> heldRunner; // the business whose own configuration runs what is held
    std::optional<TxApplyRequest> stoppedByWait; // the output a playback waiting for its waveform stopped
    ApplyTracker tracker;
    quint64 act = 1;         // the user's acts, counted
    int programChanging = 0; // the session's own changes of the window are no acts
    QVector<Handed> handed;  // newest last
    QPointer<IBusiness> bridgeTarget;
    QTimer due; // a refusal's one retry, and an owed off's next try
};

} // namespace Internal
} // namespace Core
