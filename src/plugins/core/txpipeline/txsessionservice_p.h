#pragma once

#include "applytracker.h"
#include "txapplytypes.h"
#include "txsessionservice.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <QElapsedTimer>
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
        bool wasOnAir = false; // something was on the air when its act began
        bool playedOn = false; // ... and would have gone on playing by itself
        quint64 act = 0;       // the user's newest act then, or the edit its business took in
    };

    using Switch = OwedOff::Switch;

    void oweRefresh();
    bool canRefresh() const;
    void schedulePendingRefresh();
    // The one refresh all the changes of an event-loop turn owe.
    void processPendingRefresh();
    void update();
    const Handed *retryStillWanted();
    bool goForRetry(const Handed *refused, IBusiness *business);
    TxApplyRequest currentWish(IBusiness *business, QString *refusal);
    void refuseUnplayable(const TxApplyRequest &request, const QString &refusal, IBusiness *business);
    void holdBackOrMakeWay(const TxApplyRequest &request);
    TxApplyRequest resolve(bool rf, bool mod, IBusiness *business, QString *refusal);
    bool owes(const TxApplyRequest &request, IBusiness *business) const;
    bool goesAnyway() const;
    bool newestUnderWay() const;
    IBusiness *legacyTarget(const TxApplyRequest &request, IBusiness *business) const;
    TxApplyRequest buildRequest(TxPipelineKind pipeline, IBusiness *business, QString *refusal = nullptr) const;
    bool fillCarrier(TxCarrierPlanContext *carrier, const CurrentDeviceCapabilitySnapshot &snapshot) const;

    void route(const TxApplyRequest &request, IBusiness *business, bool forced);
    void routeLegacy(const TxApplyRequest &request, IBusiness *business);
    quint64 hand(const TxApplyRequest &request, IBusiness *target);
    void handTo(IBusiness *target, const TxApplyRequest &request);
    Handed *handedAs(quint64 number);

    void onCoreEnded(const TxApplyResult &result);
    void end(quint64 number, ApplyStatus status, const QString &error);
    void recordEnd(const Handed &ended, ApplyStatus status, const QString &error);
    void loseLink(const TxApplyRequest &request);
    ApplyStatus countedAs(const TxApplyRequest &request, ApplyStatus status, const QString &error) const;
    void oweUntilAnswering(const TxApplyRequest &request, const QString &error);
    void putBackAfter(ApplyTracker::Step step, const Handed &ended, const QString &error);
    // The user acted since `h` went: the window shows that act, which goes next, and no
    // end of `h` writes the window back over it.
    bool actedSince(const Handed &h) const { return act != h.act; }
    // What the instrument holds, from the account its device publishes now.
    void refreshHeld();
    TxSessionService::Held composeHeld(const OutputAccount &account);
    void putBack(const Handed &refused, const QString &error, bool tell);
    // A put-back's steps share what was held, what the refused request asked for, and what
    // they leave to tell.
    struct PutBack
    {
        PutBack(TxSessionServicePrivate &d, const Handed &refused, const QString &error, bool tell);
        void say(const QString &what) { text = what.arg(error); }

        const Handed &refused;
        const QString &error;
        bool tell;
        const TxApplyRequest &request;
        const OutputAccount &account;
        const bool wantsRf;
        const bool wantsMod;
        const bool heldRf;
        const bool heldMod;
        const bool stoppedUnderRf;
        const bool heldSwitch;
        const QString stoppedText;
        IBusiness *const playing;
        IBusiness *asked;
        IBusiness *teller = nullptr;
        double center = 0; // the carrier held, as the put-back began
        double level = 0;
        QString text;
        IBusiness *stream = nullptr;  // a stream that ends, telling in its own words
        IBusiness *pageOff = nullptr; // a page this put-back switched off
        bool tryCarrier = false;
    };
    bool keepRefusedCarrier(PutBack &p);
    void restoreTakenSettings(const PutBack &p);
    bool keepRefusedOff(PutBack &p);
    bool keepPlayingPage(PutBack &p);
    bool playCarrierAlone(PutBack &p);
    void showOutputLeft(PutBack &p);
    void tellPutBack(PutBack &p);
    void showWish(const TxApplyRequest &request);
    void onDue();
    void onDevicePolled();
    void onDeviceRespondingChanged();
    void refuseStreamWithoutInstrument();
    // The switches' readings anew: a wish unanswered past the moment reads Pending.
    void updateReadings();
    bool awaitingWaveform() const;
    bool unanswered(bool rf) const;
    Core::SwitchReading reading(bool rf) const;

    template<typename Change>
    void asProgram(Change change)
    {
        ++programChanging;
        change();
        --programChanging;
    }
    void showSwitch(const char *name, bool on);
    void switchPage(IBusiness *business, bool on);
    IBusiness *businessPlaying(const TxApplyRequest &request) const;
    // A core request the instrument did not take, in words naming the page that asked for
    // it, then the instrument's own (none: see the device log).
    QString refusalWords(const TxApplyRequest &request, const QString &instrumentWords) const;
    IBusiness *heldRunner();
    void settleActiveBusiness();
    void deactivateActiveBusiness();
    void publishHeld();
    void recordAppliedList();
    void onPayloadMaterializationRequired(const TxApplyRequest &request);
    void onCapabilitiesAboutToChange();
    void onCapabilitiesReady(const CurrentDeviceCapabilitySnapshot &snapshot);
    // What the session follows besides the pipeline: the user's acts and the device's news.
    void followUserActs();
    void followDevice();

    TxSessionService *const q;
    QPointer<IBusiness> selectedBusiness;
    CarrierPlanKind carrierPlan = CarrierPlanKind::Fixed;
    QPointer<QObject> providerOwner;
    TxSessionService::CarrierPlanContextProvider provider;
    TxOrchestrator *orchestrator;
    TxPipelineRuntime *runtime;
    std::optional<TxRmsPowerDisplay> lastRmsDisplay;
    bool updatesSuspended = false;
    bool capabilitiesReady = false;
    // A refresh owed on the next turn.
    enum class Refresh { None, Owed };
    Refresh refresh = Refresh::None;
    // A Single asked to run the single sweep again: owed until a request is handed for it,
    // whatever that request compares as.
    bool singleRunOwed = false;
    bool refreshScheduled = false;
    bool legacyDelayed = false;
    // The reason a provider cannot play that the user was told of, so it is told once.
    QString unplayableShown;

    // What the user wants is the switches as the window shows them, but for an off owed.
    OwedOff owedOff;
    bool configureAgain = false; // the next refresh configures in full (low power changed, a preset)
    bool heldBack = false;       // a wish waits for the end of the request under way
    // A refusal left the output stopped under the RF switch the instrument keeps on, with
    // nothing to play again: nothing goes out until the user's next act.
    bool quietUntilAct = false;
    // A preset owed to the next request handed, and what follows it on the GUI thread.
    TxSessionService::PresetSteps presetSteps;
    std::function<void()> presetThen;
    TxSessionService::Held held;
    // The last request taken whole on this link: held's trigger count, which the account
    // does not keep, is its. A number in the handed list, kept there while named.
    quint64 takenWhole = 0;
    bool lostWhileOn = false; // the link went with RF on or unknown; until one opens
    RefusalRetry retry;
    // A put-back that plays the carrier again under the RF switch the instrument kept on:
    // the refusal is told once that try ended (after: the request refused), in the words of
    // what the instrument then holds.
    struct CarrierTry
    {
        quint64 after = 0;
        QString error;
        QPointer<IBusiness> teller;
        bool modulated = false;
        bool tell = false;
    };
    CarrierTry carrierTry;
    void endCarrierTry();
    ApplyTracker tracker;
    quint64 act = 1;         // the user's acts, counted
    int programChanging = 0; // the session's own changes of the window are no acts
    QVector<Handed> handed;  // newest last
    QPointer<IBusiness> bridgeTarget;
    QTimer due; // a refusal's one retry, and an owed off's next try
    // Since when a switch has read otherwise than the instrument holds it while a request
    // is outstanding (invalid: it does not); past the moment it reads Pending.
    QElapsedTimer rfUnanswered;
    QElapsedTimer modUnanswered;
    QTimer pendingMark;
    std::pair<Core::SwitchReading, Core::SwitchReading> readingsShown;
};

// Whether the instrument holding `held` plays what `wanted` asks for: the same pipeline,
// settings and carrier (a level at the instrument's single precision), and the same
// provider where it modulates.
bool sameOutput(const TxApplyRequest &wanted, const TxApplyRequest &held);

} // namespace Internal
} // namespace Core
