#pragma once

#include "../devicemanager/idevice.h"
#include "applytracker.h"
#include "switchreading.h"
#include "txapplytypes.h"
#include "txsessionphases.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Core {

class IBusiness;

namespace Internal {

class TxSessionServicePrivate;

// The common device settings as the TX pipeline sends them; defaults without the
// common device profile.
CORE_EXPORT TxCommonSettings currentTxCommonSettings();

// Decides what the transmitter does. Every change of "RF", "Mod", the common device
// settings, the selected business, the carrier plan or the device's capabilities becomes
// one refresh on the next event-loop turn, which resolves the pipeline, builds the request
// and hands it to the core apply queue, or activates the business that configures the
// device itself.
//
// What the instrument holds is its output account: the device side makes it from the
// instrument's answers to each record (taken, refused, unanswered, link lost) and
// publishes it with every configuration's end and each poll; held is that account, in
// request terms. What the user wants is the window. One rule brings them together:
// whenever they differ the newest whole request goes out, numbered by the apply tracker
// whichever path carries it, one at a time; only its own end counts (ApplyTracker). A
// refusal is tried once more after a delay, then told once per act of the user's, and what
// the user wanted goes back to what the instrument holds in every part (RF to its switch,
// on while it keeps it on with nothing playing, and then nothing goes out until the user
// acts; a counted run keeps its count), except an off the user asked for, which is tried
// again a few seconds apart (its switch reads what the instrument holds meanwhile, and the
// rest of the wish goes out under it). A lost link is a loss at once. GUI thread only.
class CORE_EXPORT TxSessionService : public QObject
{
    Q_OBJECT

public:
    using CarrierPlanContextProvider = std::function<bool(TxCarrierPlanContext *)>;

    // What the instrument holds: its output account, and what it plays in request terms.
    struct Held
    {
        // A link, and every part that decides what is on the air known.
        bool known = false;
        OutputAccount account;
        TxApplyRequest request;
        // Unknown never reads as off: a switch not known to be off reads on, whatever runs.
        bool rfOn() const
        {
            return account.onAir() || (account.linked && account.rf == OutputAccount::Part::Unknown);
        }
        bool modOn() const { return account.modulated(); }
    };

    explicit TxSessionService(QObject *parent = nullptr);
    ~TxSessionService() override;

    // The last one constructed, or null.
    static TxSessionService *instance();

    // The output off from start-up until the first refresh: the Mute business carries it
    // out, handed a request like any other, so that its end (a refusal too) is heard.
    void startMuted();

    // The user asked for it (a click, a remote request): a new act, whose refusal is told
    // once. Edits of properties count as the user's by themselves.
    void requestRefresh();
    // A change the program made (a waveform made again, restored settings, the device's
    // state, a profile change): refreshed under the user's last act.
    void followChange();
    // The next refresh runs a single sweep again even when nothing changed.
    void requestSweepExecution();
    // The menu's Preset, an act of the user's: `steps` run on the device I/O thread first
    // under the next request handed, ahead of its configuration, which then goes out in
    // full; `then` runs afterwards on the GUI thread. Refused (false, `refusal` says why,
    // nothing runs) while no request can be had: no open instrument whose capabilities are
    // known. The caller refreshes.
    using PresetSteps = std::function<bool(IDevice *device, QString *error)>;
    bool requestPreset(PresetSteps steps, std::function<void()> then, QString *refusal);
    // The low-power setting changed: with RF off the device must be configured again.
    void requestLowPowerPolicyRefresh();

    // Does not refresh by itself.
    void setSelectedBusiness(IBusiness *business);
    IBusiness *selectedBusiness() const;

    // Plan changes do not refresh by themselves; callers call requestRefresh().
    bool canSelectCarrierPlan(CarrierPlanKind plan, QString *error) const;
    bool selectCarrierPlan(CarrierPlanKind plan, QString *error);
    void setCarrierPlan(CarrierPlanKind plan);
    CarrierPlanKind carrierPlan() const;

    // Fills FScan and LScan contexts while its owner lives.
    void setCarrierPlanContextProvider(QObject *owner, const CarrierPlanContextProvider &provider);
    // Null clears whatever is registered; otherwise only this owner's live provider.
    void clearCarrierPlanContextProvider(QObject *owner);

    void setUpdatesSuspended(bool suspended);
    bool updatesSuspended() const;

    // What the instrument holds.
    TxPipelineKind appliedPipeline() const;
    TxApplyRequest appliedRequest() const;
    bool hasAppliedRequest() const;
    Held held() const;
    bool mscanRunning() const;
    // The newest request's state under the rule.
    ApplyTracker::State applyState() const;
    // What the window asks has not had the instrument's last word yet: a refresh owed, or
    // the newest request under way, owed or awaiting its retry.
    bool answerOutstanding() const;
    // The user switched RF off and the instrument refused (once, its retry pending, or
    // told): RF reads On, as the instrument holds it, and the off is tried again until it
    // is taken.
    bool rfOffRefused() const;
    // The user's off is under way or owed, not answered yet, while RF may be on.
    bool offUnanswered() const;
    // The link was lost while RF was on or not known to be off: the instrument may still
    // transmit, and the program cannot switch it off (until an instrument opens again).
    bool lostWhileOn() const;
    // The output may be on at the open instrument: on as it holds it, not known, or a
    // request under way, owed or refused that was to switch it on.
    bool outputMayBeOn() const;
    // For diagnostics and tests: where an off the instrument refused stands, and a refused
    // request's one retry.
    OwedOff owedOff() const;
    RefusalRetry refusalRetry() const;

    // What the RF and MOD tiles read, the window's and the minibar's alike: the
    // instrument's switches as the account holds them (see Core::SwitchReading), Pending
    // while an act that may switch one has gone unanswered past a short moment.
    using SwitchReading = Core::SwitchReading::State;
    Core::SwitchReading rfSwitch() const;
    Core::SwitchReading modSwitch() const;
    SwitchReading rfReading() const { return rfSwitch().state; }
    SwitchReading modReading() const { return modSwitch().state; }

    // How long a refusal waits before its one retry (default 2000 ms), and an off the
    // instrument refused before it is tried again (default 3000 ms).
    static void setRefusedApplyRetryDelayMs(int ms);
    static void setRefusedOffRetryDelayMs(int ms);
    // How long a switch waits for the instrument's answer before its tile reads Pending
    // (default 500 ms, under the status poll's interval).
    static void setSwitchPendingDelayMs(int ms);
    // Tests only: called on the window's thread as each configuration ends, before the
    // session takes the end (a stall put there is the program's, on the window's thread).
    static void setEndHook(std::function<void()> hook);

signals:
    void deviceConfigurationDone(Core::IDevice::Profile profile, QString error);
    void sweepConfigurationDone(Core::TxCarrierPlanContext carrier, QString error);
    void rmsPowerDisplayChanged(Core::TxRmsPowerDisplay display);
    void carrierPlanChanged(Core::CarrierPlanKind carrierPlan);
    void appliedStateChanged();
    // The link went while RF was on or not known to be off (lostWhileOn() turned true).
    void outputMayStillTransmit();
    // rfSwitch() or modSwitch() became another.
    void switchReadingsChanged();

private:
    friend class TxSessionServicePrivate;
    std::unique_ptr<TxSessionServicePrivate> d;
};

} // namespace Internal
} // namespace Core
