#include "txsessionservice.h"
#include "txsessionservice_p.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../businesses/panel.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "devicefeatureids.h"
#include "iplaybackbusiness.h"
#include "mscantableservice.h"
#include "txorchestrator.h"
#include "txpipelineruntime.h"

#include <utils/unitformat.h>

#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace Core {
namespace Internal {
namespace {

constexpr char SessionTag[] = "[TxPipelineBridge]";
constexpr int kHandedKept = 8; // the requests an end may still name

TxSessionService *s_txSessionService = nullptr;
int s_retryDelayMs = 2000;
int s_offRetryDelayMs = 3000;
int s_pendingDelayMs = 500;
// How often a switch waiting for the instrument reads its account again.
constexpr qint64 AccountRereadMs = 50;
std::function<void()> s_endHook; // tests only

// RF, or its modulation, goes off from one pipeline to the next.
bool turnsOutputDown(TxPipelineKind next, TxPipelineKind from)
{
    if (next == TxPipelineKind::Invalid || from == TxPipelineKind::Invalid)
        return false;
    const auto output = [](TxPipelineKind kind) {
        if (kind == TxPipelineKind::Mute)
            return 0;
        return kind == TxPipelineKind::FixedCw || kind == TxPipelineKind::SweepCw ? 1 : 2;
    };
    return output(next) < output(from);
}

// The request switches RF, or the modulation under RF, off while the instrument's switch is
// not known off. Judged by the switches, not by what plays: a channel stopped under a switch
// on plays nothing, yet keeps the switch on.
bool switchesOffUnheld(const TxApplyRequest &request, const OutputAccount &account)
{
    if (!account.linked)
        return false;
    if (request.pipeline == TxPipelineKind::Mute)
        return account.rf != OutputAccount::Part::Off;
    return !modulatedIn(request) && account.rfMayBeOn() && account.modulation != OutputAccount::Part::Off;
}

// The request under way plays a waveform the newer one does not: its download, and the
// play list and start after it, give way to the newer act.
bool playsAnother(const TxApplyRequest &next, const TxApplyRequest &underWay)
{
    if (!isPlaybackPipeline(underWay.pipeline) || !underWay.provider.payloadReady)
        return false;
    return !isPlaybackPipeline(next.pipeline) || next.provider.providerDebugName != underWay.provider.providerDebugName
           || next.provider.payload.identity() != underWay.provider.payload.identity();
}

QString stoppedOutputText()
{
    return TxSessionService::tr("Nothing plays; the instrument's RF switch stays on with its output stopped: %1");
}

PropertySystem::IProperty *globalProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

TxCommonSettings currentTxCommonSettings()
{
    TxCommonSettings c;
    if (!CommonDeviceProfile::instance())
        return c;
    c.center = CommonDeviceProfile::center();
    c.level = CommonDeviceProfile::level();
    c.triggerCount = CommonDeviceProfile::triggerCount();
    c.triggerSource = CommonDeviceProfile::triggerSource();
    c.triggerAction = CommonDeviceProfile::triggerAction();
    c.triggerEdge = CommonDeviceProfile::triggerEdge();
    c.triggerOutSource = CommonDeviceProfile::triggerOutSource();
    c.triggerOutAction = CommonDeviceProfile::triggerOutAction();
    c.triggerOutEdge = CommonDeviceProfile::triggerOutEdge();
    c.refClockSource = CommonDeviceProfile::refClockSource();
    c.rfPort = CommonDeviceProfile::rfPort();
    c.loMode = CommonDeviceProfile::loMode();
    c.refClockFrequency = CommonDeviceProfile::refClockFrequency();
    c.systemClockOut = CommonDeviceProfile::systemClockOut();
    c.triggerOutState = CommonDeviceProfile::triggerOutState();
    return c;
}

// A setting left unset is the device's default, as its read-back names it.
static TxCommonSettings withDefaults(TxCommonSettings c)
{
    using namespace FeatureIds;
    const auto orDefault = [](Utils::Id &id, Utils::Id fallback) {
        if (!id.isValid())
            id = fallback;
    };
    orDefault(c.triggerSource, TriggerSourceBus);
    orDefault(c.triggerAction, TriggerInActionSweep);
    orDefault(c.triggerEdge, TriggerInEdgeRising);
    orDefault(c.triggerOutSource, TriggerOutSourceChannel);
    orDefault(c.triggerOutAction, TriggerOutActionSweep);
    orDefault(c.triggerOutEdge, TriggerOutEdgeRising);
    orDefault(c.refClockSource, ReferenceClockSourceInternal);
    orDefault(c.rfPort, RfPortStandard);
    orDefault(c.loMode, LoModeAuto);
    return c;
}

// How far from the logical centre a request puts the instrument's carrier.
static double centerOffsetOf(const TxApplyRequest &request)
{
    const double offset = request.provider.centerOffset;
    return isPlaybackPipeline(request.pipeline) && std::isfinite(offset) ? offset : 0;
}

bool sameOutput(const TxApplyRequest &wanted, const TxApplyRequest &held)
{
    if (wanted.pipeline != held.pipeline || wanted.uid != held.uid
        || wanted.capabilityRevision != held.capabilityRevision)
        return false;
    TxCommonSettings common = withDefaults(held.common);
    // The instrument keeps a level at single precision.
    if (float(common.level) == float(wanted.common.level))
        common.level = wanted.common.level;
    if (common != withDefaults(wanted.common))
        return false;
    if (isSweepPipeline(wanted.pipeline) && wanted.carrier != held.carrier)
        return false;
    const bool modulates = isPlaybackPipeline(wanted.pipeline) || isStreamPipeline(wanted.pipeline);
    return !modulates || wanted.provider == held.provider;
}

// Which part of `wanted` the instrument does not hold, for the log.
static QByteArray differenceOf(const TxApplyRequest &wanted, const TxApplyRequest &held)
{
    if (wanted.pipeline != held.pipeline)
        return QByteArray("pipeline (held ") + toString(held.pipeline) + ')';
    if (wanted.uid != held.uid || wanted.capabilityRevision != held.capabilityRevision)
        return "device";
    if (wanted.common.center != held.common.center || float(wanted.common.level) != float(held.common.level))
        return "carrier (held " + QByteArray::number(held.common.center, 'f', 0) + " Hz "
               + QByteArray::number(held.common.level) + " dBm)";
    TxCommonSettings common = withDefaults(held.common);
    common.level = wanted.common.level; // the same at single precision
    if (common != withDefaults(wanted.common))
        return "trigger, clock, port or LO mode";
    if (!sameOutput(wanted, held))
        return isSweepPipeline(wanted.pipeline) && wanted.carrier != held.carrier ? "sweep" : "provider";
    return "nothing";
}

TxSessionServicePrivate::TxSessionServicePrivate(TxSessionService *q)
    : q(q), orchestrator(new TxOrchestrator(q)), runtime(new TxPipelineRuntime(q))
{
}

void TxSessionServicePrivate::oweRefresh()
{
    if (refresh == Refresh::None)
        refresh = Refresh::Owed;
    schedulePendingRefresh();
    updateReadings(); // the act is outstanding from now on
}

bool TxSessionServicePrivate::canRefresh() const
{
    return !updatesSuspended && capabilitiesReady && DeviceManager::currentDeviceCapabilities().usable();
}

void TxSessionServicePrivate::schedulePendingRefresh()
{
    if (refreshScheduled || !canRefresh())
        return;
    refreshScheduled = true;
    QTimer::singleShot(0, q, [this] { processPendingRefresh(); });
}

void TxSessionServicePrivate::processPendingRefresh()
{
    refreshScheduled = false;
    if (refresh == Refresh::None || !canRefresh())
        return;
    refresh = Refresh::None;
    update();
    if (refresh != Refresh::None)
        schedulePendingRefresh();
}

TxApplyRequest TxSessionServicePrivate::resolve(bool rf, bool mod, IBusiness *business, QString *refusal)
{
    orchestrator->setRfEnabled(rf);
    orchestrator->setModEnabled(mod);
    orchestrator->setCarrierPlan(carrierPlan);
    orchestrator->setSelectedBusinessName(business ? business->name() : QString());
    orchestrator->setBasebandProvider(business ? business->providerKind() : BasebandProviderKind::None);
    orchestrator->setBasebandProviderCapabilities(business ? business->providerCapabilities()
                                                           : BasebandProviderCapabilities());
    orchestrator->setProviderDebugName(business ? business->providerDebugName() : QString());
    orchestrator->resolve();
    return buildRequest(orchestrator->currentPipeline(), business, refusal);
}

void TxSessionServicePrivate::update()
{
    IBusiness *business = selectedBusiness.data();
    refreshHeld();
    if (goForRetry(retryStillWanted(), business))
        return;
    QString refusal;
    const TxApplyRequest request = currentWish(business, &refusal);
    // A Single's run stays owed until it is handed, while the wish still runs a single
    // sweep: a newer act that runs none takes its place.
    singleRunOwed = singleRunOwed && request.common.triggerCount == 1
                    && (request.pipeline == TxPipelineKind::SweepCw || request.pipeline == TxPipelineKind::SweepPlayback);
    if (!refusal.isEmpty() && TxPipelineRuntime::canManageRequest(request)) {
        singleRunOwed = false;
        refuseUnplayable(request, refusal, business);
        return;
    }
    unplayableShown.clear();
    holdBackOrMakeWay(request);
    if (owes(request, business)) {
        heldBack = false;
        qWarning("%s Request for %s: the instrument %s; differs in %s", SessionTag, toString(request.pipeline),
                 held.known ? "holds another output" : "holds an output not fully known",
                 differenceOf(request, held.request).constData());
        configureAgain = false;
        route(request, business, std::exchange(singleRunOwed, false)); // an owed off goes for its own act
        owedOff.wait();
    } else {
        // Owed for a request that made way for this act, which asks for what is held.
        if (tracker.state() == ApplyTracker::State::Owed && held.known && sameOutput(request, held.request)
            && DeviceManager::currentDeviceResponding()) {
            tracker.settle();
            updateReadings();
        }
        settleActiveBusiness();
        if (carrierTry.after != 0 && tracker.state() != ApplyTracker::State::InFlight)
            endCarrierTry(); // nothing to try: the instrument holds what the window shows
    }
}

// The one retry of a request refused goes for that request while no act came since;
// the window shows what the instrument holds meanwhile.
const TxSessionServicePrivate::Handed *TxSessionServicePrivate::retryStillWanted()
{
    const Handed *refused = handedAs(retry.refused());
    if (tracker.act() != act)
        quietUntilAct = false;
    if (refused && tracker.act() != act) {
        // A new act before the retry takes its place, from what the window shows; an off
        // refused goes with it, for its own act.
        owedOff.fallDue();
        refused = nullptr;
    }
    if (!refused)
        retry.giveUp();
    return refused;
}

// The retry goes once its delay is over, or again once a waveform it needs is made again;
// while it is under way nothing else goes. True where the refresh ends here.
bool TxSessionServicePrivate::goForRetry(const Handed *refused, IBusiness *business)
{
    if (!refused)
        return false;
    const ApplyTracker::State state = tracker.state();
    const bool handedRetry = retry.phase() == RefusalRetry::Phase::Handed;
    if (state == ApplyTracker::State::Owed
        || (state == ApplyTracker::State::InFlight && handedRetry && !runtime->isApplyInFlight())) {
        // The request refused, again, with what its page plays now (a waveform made again).
        TxApplyRequest request = refused->request;
        QString unplayable;
        if (IBusiness *page = isPlaybackPipeline(request.pipeline) ? businessPlaying(request) : nullptr)
            request.provider = buildRequest(request.pipeline, page, &unplayable).provider;
        if (isPlaybackPipeline(request.pipeline) && !request.provider.payloadReady) {
            // A waveform that cannot be made again ends the retry, refused and told once.
            if (!unplayable.isEmpty()) {
                retry.giveUp();
                end(tracker.newest(), ApplyStatus::Refused, unplayable);
            }
            return true;
        }
        qWarning("%s Retry of #%llu (%s)", SessionTag, refused->number, toString(request.pipeline));
        heldBack = false;
        // To the page it was handed to, whose switch may read Off meanwhile.
        route(request, refused->target ? refused->target.data() : business, false);
        retry.hand(tracker.newest());
        owedOff.wait();
        return true;
    }
    if (handedRetry && state == ApplyTracker::State::InFlight && !handed.isEmpty()
        && handed.last().number == retry.number() && newestUnderWay()) {
        // Its retry under way, no act since: the switches meanwhile show what the instrument
        // holds, which asks for nothing; an off read from them would cut the retry short.
        settleActiveBusiness();
        return true;
    }
    return false;
}

// What the window asks for now. An off the user asked for and the instrument refused waits
// for its next try; meanwhile the rest of the wish goes out under the output it could not
// switch off. (Never RF on where the instrument may not have it on.)
TxApplyRequest TxSessionServicePrivate::currentWish(IBusiness *business, QString *refusal)
{
    const bool underOwedOff = owedOff.phase() == OwedOff::Phase::Waiting;
    const bool rfKnownOn =
        held.account.rf == OutputAccount::Part::On && held.account.running == OutputAccount::Part::On;
    const bool rf = owedOff.owes(Switch::Rf) ? underOwedOff && rfKnownOn : switchedOn("RF");
    const bool mod = owedOff.owes(Switch::Mod) ? underOwedOff && held.modOn() : switchedOn("Mod");
    return resolve(rf, mod, business, refusal);
}

// Nothing the provider could play goes to the instrument: the page goes Off and says why,
// once.
void TxSessionServicePrivate::refuseUnplayable(const TxApplyRequest &request, const QString &refusal,
                                               IBusiness *business)
{
    qWarning("%s Provider \"%s\" cannot play: %s", SessionTag, qUtf8Printable(request.provider.providerDebugName),
             qUtf8Printable(refusal));
    if (refusal == unplayableShown)
        return;
    unplayableShown = refusal;
    const bool carrierOn = held.rfOn();
    asProgram([&] {
        switchPage(business, false);
        showSwitch("Mod", false);
        if (!carrierOn)
            showSwitch("RF", false);
    });
    if (business)
        emit business->errorOccored(
            (carrierOn ? TxSessionService::tr("Modulation was switched off; RF stays on, unmodulated: %1")
                       : TxSessionService::tr("The output could not be switched on; RF and modulation are "
                                              "off: %1"))
                .arg(refusal));
}

// One request at a time: a new wish waits for the end of the one under way. An off never
// waits behind a transfer under way (the download of the job under way, a stream's block):
// that makes way for it at its next packet. Nor does another output: the newest act wins,
// and the older request's waveform never plays.
void TxSessionServicePrivate::holdBackOrMakeWay(const TxApplyRequest &request)
{
    const bool inFlight = tracker.state() == ApplyTracker::State::InFlight && !handed.isEmpty();
    heldBack = inFlight && (request != handed.last().request || goesAnyway());
    const TxApplyRequest &before = inFlight ? handed.last().request : held.request;
    if (request != before
        && (turnsOutputDown(request.pipeline, before.pipeline) || (inFlight && playsAnother(request, before))))
        DeviceManager::makeWayForOff();
}

// The rule's question: does the newest whole request go out now?
bool TxSessionServicePrivate::owes(const TxApplyRequest &request, IBusiness *business) const
{
    const bool newAct = tracker.act() != act;
    IBusiness *target = legacyTarget(request, business);
    // An off the user asked for (a new act, or an off owed) goes while the switch is not
    // known off; one a put-back shows is not asked for.
    const bool offUnheld = (newAct || owedOff.owed()) && switchesOffUnheld(request, held.account);
    const bool differs = goesAnyway() || !held.known || !sameOutput(request, held.request) || offUnheld
                         || (target && !target->isActive());
    if (quietUntilAct && !newAct && !owedOff.due())
        return false;
    switch (tracker.state()) {
    case ApplyTracker::State::InFlight: {
        // One request at a time reaches the instrument: the newest is under way until its
        // end, unless its carrier let it go without one (the core queue awaiting a waveform
        // made again, a business stopped before it configured).
        if (handed.isEmpty())
            return differs;
        return !newestUnderWay() && differs && (request != handed.last().request || goesAnyway());
    }
    case ApplyTracker::State::Owed: // not answered: goes once the instrument answers
        return differs && (newAct || DeviceManager::currentDeviceResponding());
    case ApplyTracker::State::Retried: // its one retry waits for the delay
        return differs && newAct;
    case ApplyTracker::State::Refused:
        // Told: what the user or the program asks anew goes; the refused request itself
        // (an owed off) only when due, no burst.
        return differs && (newAct || owedOff.due() || handed.isEmpty() || request != handed.last().request);
    case ApplyTracker::State::Idle:
        return differs;
    }
    return differs;
}

// The next request goes out whatever it compares as: a Single's run, a preset, a
// configuration in full. Asked while the same request is under way, it goes after it.
bool TxSessionServicePrivate::goesAnyway() const { return singleRunOwed || presetSteps || configureAgain; }

// The newest request handed is being carried out: by its business, or by the runtime.
bool TxSessionServicePrivate::newestUnderWay() const
{
    if (handed.isEmpty())
        return false;
    const Handed &last = handed.last();
    return last.target ? last.target->isActive() : runtime->isApplyInFlight();
}

IBusiness *TxSessionServicePrivate::legacyTarget(const TxApplyRequest &request, IBusiness *business) const
{
    const TxPipelineKind pipeline = request.pipeline;
    if (TxPipelineRuntime::canManageRequest(request))
        return nullptr;
    if (pipeline == TxPipelineKind::Mute)
        return BusinessManager::muteBusiness();
    if (pipeline == TxPipelineKind::FixedCw || pipeline == TxPipelineKind::SweepCw)
        return BusinessManager::continuesWaveBusiness();
    return isPlaybackPipeline(pipeline) || isStreamPipeline(pipeline) ? business : nullptr;
}

bool TxSessionServicePrivate::fillCarrier(TxCarrierPlanContext *carrier,
                                          const CurrentDeviceCapabilitySnapshot &snapshot) const
{
    switch (carrierPlan) {
    case CarrierPlanKind::Fixed:
        return true;
    case CarrierPlanKind::MScan: {
        const MScanTableService *mscan = MScanTableService::instance();
        if (!mscan)
            return false;
        const MScanSubmittedSnapshot submitted = mscan->submitted();
        return submitted.valid && submitted.deviceUid == snapshot.deviceUid
               && submitted.capabilityRevision == snapshot.capabilityRevision && mscan->fillSubmittedCarrier(carrier);
    }
    default:
        return providerOwner && provider && provider(carrier);
    }
}

TxApplyRequest TxSessionServicePrivate::buildRequest(TxPipelineKind pipeline, IBusiness *business,
                                                     QString *refusal) const
{
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    TxApplyRequest request;
    request.uid = snapshot.deviceUid;
    request.capabilityRevision = snapshot.capabilityRevision;
    request.pipeline = pipeline;
    request.common = currentTxCommonSettings();

    if (!fillCarrier(&request.carrier, snapshot)) {
        request.carrier.kind = carrierPlan;
        if (carrierPlan != CarrierPlanKind::Fixed)
            qWarning("%s Carrier context is incomplete for %s", SessionTag, toString(carrierPlan));
    }

    if (!business)
        return request;
    request.provider.providerKind = business->providerKind();
    request.provider.providerDebugName = business->providerDebugName();
    if (isPlaybackPipeline(pipeline) || isStreamPipeline(pipeline)) { // a stream: its rate
        QString error;
        if (!business->buildPlaybackExecutionContext(&request.provider, &error)) {
            request.provider.payloadReady = false;
            request.provider.statusText = error;
            if (refusal)
                *refusal = error;
            if (!error.isEmpty())
                qWarning("%s Playback execution context unavailable for provider \"%s\": %s", SessionTag,
                         qUtf8Printable(request.provider.providerDebugName), qUtf8Printable(error));
        }
    }
    return request;
}

void TxSessionServicePrivate::route(const TxApplyRequest &request, IBusiness *business, bool forced)
{
    if (!TxPipelineRuntime::canManageRequest(request)) {
        routeLegacy(request, business);
        return;
    }
    legacyDelayed = false;
    // A business keeps running the output the instrument holds until it takes another
    // (a stream flows while its RF off is not taken).
    if (BusinessManager::activedBusiness() != heldRunner())
        deactivateActiveBusiness();
    if (request.pipeline != q->appliedPipeline() || !runtime->isActive())
        qWarning("%s Enter pipeline: %s  (core-managed)", SessionTag, toString(request.pipeline));
    const quint64 number = hand(request, nullptr);
    if (!runtime->requestApply(request, forced, number))
        qWarning("%s Request #%llu for %s not dispatched", SessionTag, number, toString(request.pipeline));
}

void TxSessionServicePrivate::routeLegacy(const TxApplyRequest &request, IBusiness *business)
{
    const TxPipelineKind pipeline = request.pipeline;
    if (TxPipelineRuntime::isCoreManaged(pipeline))
        qWarning("%s Runtime cannot manage pipeline %s with current request, fallback to legacy path", SessionTag,
                 toString(pipeline));
    IBusiness *target = legacyTarget(request, business);
    if (!target) {
        qWarning("%s No legacy target for pipeline %s, fallback to Mute (core-managed)", SessionTag, toString(pipeline));
        TxApplyRequest mute = request;
        mute.pipeline = TxPipelineKind::Mute;
        route(mute, business, false);
        return;
    }
    const bool bridged = isStreamPipeline(pipeline) || (isPlaybackPipeline(pipeline) && !request.provider.coreExecutable);
    const bool reports = target->reportsBridgedApply();
    if (!(bridged && BusinessManager::activedBusiness() == target)) {
        if (runtime->isActive())
            runtime->deactivate();
        if (runtime->isApplyInFlight()) {
            // Two writers must not configure the device at once.
            legacyDelayed = true;
            qWarning("%s Delay legacy pipeline %s until the serialized core apply is idle", SessionTag,
                     toString(pipeline));
            return;
        }
        legacyDelayed = false;
        deactivateActiveBusiness();
        qWarning("%s Enter pipeline: %s  LegacyTarget:\"%s\"", SessionTag, toString(pipeline),
                 qUtf8Printable(target->name()));
    }
    if (bridged || reports)
        handTo(target, request);
    target->setActive(true);
    // A business that does not tell how its configurations end is taken at its word.
    if (!reports)
        end(bridged ? handed.last().number : hand(request, target), ApplyStatus::Done, QString());
}

quint64 TxSessionServicePrivate::hand(const TxApplyRequest &request, IBusiness *target)
{
    // An owed off goes for the act that asked for it: its refusal was told there already.
    const quint64 forAct = owedOff.due() ? owedOff.act() : act;
    // Whether something was on the air is asked at an act's first request.
    const bool actBegins = tracker.act() != forAct || handed.isEmpty();
    const bool wasOnAir = actBegins ? held.rfOn() : handed.last().wasOnAir;
    const bool playedOn = actBegins ? held.rfOn() && !held.account.finite : handed.last().playedOn;
    const quint64 number = tracker.hand(forAct);
    qWarning("%s Hand #%llu (%s) for act %llu%s%s", SessionTag, number, toString(request.pipeline), forAct,
             forAct != act ? ", the owed off's" : "", presetSteps ? ", preset first" : "");
    if (presetSteps) {
        // Queued ahead of the request's own configuration: one act, one writer, in order.
        DeviceManager::callCurrentDevice(
            q, [steps = std::exchange(presetSteps, {}), then = std::exchange(presetThen, {}),
                number](IDevice *device) -> std::function<void()> {
                if (!device)
                    return {};
                QString error;
                const IDevice::ConfigurationScope scope(device, number);
                if (!steps(device, &error))
                    qWarning("%s Preset under #%llu failed: %s", SessionTag, number, qUtf8Printable(error));
                return then;
            });
    }
    handed.append({number, request, target, wasOnAir, playedOn, act});
    updateReadings();
    // Old ones go, but for those held reads: the requests the account names, the one taken
    // whole last and the one refused awaiting its retry.
    const OutputAccount account = DeviceManager::currentOutputAccount();
    const auto named = [&](quint64 n) {
        return n == takenWhole || n == retry.refused() || n == account.carrierRequest || n == account.basebandRequest
               || n == held.account.carrierRequest || n == held.account.basebandRequest;
    };
    for (int i = 0; handed.size() > kHandedKept && i < handed.size();) {
        if (named(handed.at(i).number))
            ++i;
        else
            handed.removeAt(i);
    }
    return number;
}

void TxSessionServicePrivate::handTo(IBusiness *target, const TxApplyRequest &request)
{
    if (bridgeTarget != target) {
        if (bridgeTarget)
            QObject::disconnect(bridgeTarget, &IBusiness::bridgedApplyEnded, q, nullptr);
        bridgeTarget = target;
        QObject::connect(target, &IBusiness::bridgedApplyEnded, q,
                         [this, target](quint64 number, ApplyStatus status, const QString &error) {
                             if (target == bridgeTarget)
                                 end(number, status, error);
                         });
    }
    target->handBridgedApplyRequest(hand(request, target), request);
}

TxSessionServicePrivate::Handed *TxSessionServicePrivate::handedAs(quint64 number)
{
    const auto it = std::find_if(handed.begin(), handed.end(), [&](const Handed &h) { return h.number == number; });
    return it == handed.end() ? nullptr : &*it;
}

void TxSessionServicePrivate::onCoreEnded(const TxApplyResult &result)
{
    Handed *h = handedAs(result.number);
    if (!h || h->target)
        return;
    // The current device closed under the request: its link is gone.
    if (!result.success && DeviceManager::currentDevice() && !DeviceManager::currentDeviceIsOpen()) {
        end(result.number, ApplyStatus::LinkLost, result.error);
        return;
    }
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    if (result.staleDeviceRejected || !snapshot.usable() || snapshot.deviceUid != result.request.uid
        || snapshot.capabilityRevision != result.request.capabilityRevision)
        return; // another device's
    // A released waveform is made again first: the request goes out again with it. A wish
    // held back behind this request (a waveform made since, which released this one's) goes
    // now: its change came while this request was under way, and none follows.
    if (result.failureReason == TxApplyFailureReason::PayloadMaterializationRequired) {
        refreshHeld();
        if (std::exchange(heldBack, false))
            oweRefresh();
        return;
    }
    // Taken whole, as the executor made it fit the device (its port and trigger source).
    if (result.success)
        h->request = result.effectiveRequest;
    // An answer that arrived is the instrument's word, whether or not a hang was marked
    // since: the status was read from the call itself.
    ApplyStatus status = result.success ? ApplyStatus::Done : result.status;
    if (!result.success && status == ApplyStatus::Done)
        status = ApplyStatus::Refused;
    const QString error = result.success ? QString() : refusalWords(result.request, result.error);
    // The device's read-back goes to the window only while it still shows the settings the
    // request read: an edit made since is not overwritten.
    if (result.success && result.request.common == currentTxCommonSettings()) {
        if (result.hasProfileWriteback)
            emit q->deviceConfigurationDone(result.profile, QString());
        if (result.hasCarrierWriteback)
            emit q->sweepConfigurationDone(result.carrier, QString());
    } else if (!result.success && !result.madeWay) {
        emit q->deviceConfigurationDone(IDevice::Profile(), error);
    }
    // Never begun, for a newer act: nothing refused, and the newest wish goes now.
    if (result.madeWay)
        heldBack = true;
    end(result.number, status, error);
}

// Every configuration's end, whoever carried it out: what the instrument holds is read
// anew from its account, and the newest request's end decides by the tracker's rule.
void TxSessionServicePrivate::end(quint64 number, ApplyStatus status, const QString &error)
{
    if (s_endHook)
        s_endHook();
    const Handed *found = handedAs(number);
    if (!found)
        return;
    const Handed ended = *found;
    recordEnd(ended, status, error);
    if (status == ApplyStatus::LinkLost) {
        loseLink(ended.request);
        return;
    }
    const ApplyTracker::Step step = tracker.report(number, countedAs(ended.request, status, error));
    if (step == ApplyTracker::Step::HandWhenAnswering) {
        oweUntilAnswering(ended.request, error);
        return;
    }
    putBackAfter(step, ended, error);
    settleActiveBusiness();
    // What was held back while it was under way goes now; a retry or an owed off goes
    // when due. A request taken whole is not sent again for what the account says.
    if (std::exchange(heldBack, false) || step == ApplyTracker::Step::TellRefusal
        || step == ApplyTracker::Step::KeepRefused)
        oweRefresh();
    if (carrierTry.after != 0 && number > carrierTry.after && tracker.state() != ApplyTracker::State::InFlight)
        endCarrierTry();
    updateReadings();
}

// What the end says was taken, and what the instrument holds after it.
void TxSessionServicePrivate::recordEnd(const Handed &ended, ApplyStatus status, const QString &error)
{
    const quint64 number = ended.number;
    const TxApplyRequest &request = ended.request;
    const bool wasRetry = retry.end(number, status);
    qWarning("%s End of #%llu (%s): %s%s%s", SessionTag, number, toString(request.pipeline), toString(status),
             error.isEmpty() ? "" : ": ", qUtf8Printable(error));
    // Every record of it taken: the trigger count, which the account does not keep, is its.
    // What plays, RF, MOD, the carrier and the other settings are the account's alone.
    if (status == ApplyStatus::Done)
        takenWhole = number;
    refreshHeld();
    if (wasRetry && status == ApplyStatus::Done && tracker.newest() == number && !actedSince(ended))
        showWish(request);
}

// Ends everything at once, whatever the poll has seen yet: the device manager's loss
// (RF and MOD off and held off until a device opens; the stream ended with its message).
void TxSessionServicePrivate::loseLink(const TxApplyRequest &request)
{
    qWarning("%s Link lost under %s: the instrument is lost", SessionTag, toString(request.pipeline));
    tracker.reset();
    due.stop();
    carrierTry = CarrierTry();
    quietUntilAct = false;
    owedOff = OwedOff();
    DeviceManager::declareCurrentDeviceLost(request.uid);
    updateReadings();
}

// Refused, but the instrument holds all the window shows of it (a setting refused that
// restated what it held): nothing to try again or tell.
ApplyStatus TxSessionServicePrivate::countedAs(const TxApplyRequest &request, ApplyStatus status,
                                               const QString &error) const
{
    if (status == ApplyStatus::Refused && held.known && sameOutput(request, held.request)) {
        qWarning("%s Refused, but the instrument holds what the window shows: %s", SessionTag, qUtf8Printable(error));
        return ApplyStatus::Done;
    }
    return status;
}

// Not answered: the next poll that finds the instrument answering hands it again.
void TxSessionServicePrivate::oweUntilAnswering(const TxApplyRequest &request, const QString &error)
{
    qWarning("%s Apply of %s not answered; owed until the instrument answers: %s", SessionTag,
             toString(request.pipeline), qUtf8Printable(error));
    settleActiveBusiness();
    // A newer act waiting behind it goes now, while the instrument answers: the newest
    // act wins (a download given up for an off ends so). In a hang it waits for the poll.
    if (DeviceManager::currentDeviceResponding() && std::exchange(heldBack, false))
        oweRefresh();
    updateReadings();
}

// A refusal puts back what the instrument holds: quietly before its one retry, told once
// an answering instrument refused it again.
void TxSessionServicePrivate::putBackAfter(ApplyTracker::Step step, const Handed &ended, const QString &error)
{
    const TxApplyRequest &request = ended.request;
    switch (step) {
    case ApplyTracker::Step::Ignore:
    case ApplyTracker::Step::Record:
    case ApplyTracker::Step::Lost:
    case ApplyTracker::Step::HandWhenAnswering:
        break;
    case ApplyTracker::Step::RetryLater:
        qWarning("%s Apply of %s refused; trying again in %d ms: %s", SessionTag, toString(request.pipeline),
                 s_retryDelayMs, qUtf8Printable(error));
        // The window shows what the instrument holds at once; the retry stays quiet and goes
        // for the request refused, not for what the window shows meanwhile.
        retry.refuse(ended.number);
        putBack(ended, error, false);
        due.start(s_retryDelayMs);
        break;
    case ApplyTracker::Step::TellRefusal:
    case ApplyTracker::Step::KeepRefused:
        qWarning("%s Apply of %s refused again by an answering instrument: %s", SessionTag, toString(request.pipeline),
                 qUtf8Printable(error));
        putBack(ended, error, step == ApplyTracker::Step::TellRefusal);
        break;
    }
}

// The carrier's try after a put-back ended: the refusal told in the words of what the
// instrument holds now.
void TxSessionServicePrivate::endCarrierTry()
{
    const CarrierTry ended = std::exchange(carrierTry, CarrierTry());
    const bool heldRf = held.rfOn();
    // Nothing plays (the try refused, or nothing to try): RF is the instrument's switch,
    // off only where it holds it off.
    if (!held.account.rfMayBeOn())
        asProgram([&] { showSwitch("RF", false); });
    if (!ended.tell || !ended.teller)
        return;
    const QString text =
        heldRf ? (ended.modulated && !held.modOn()
                      ? TxSessionService::tr("Modulation was switched off; RF stays on, unmodulated: %1")
                      : TxSessionService::tr("RF stays on; the instrument did not take the output settings: %1"))
        : held.account.rfMayBeOn() ? stoppedOutputText()
        : ended.modulated          ? TxSessionService::tr("The output stopped; RF and modulation are off: %1")
                                   : TxSessionService::tr("The output stopped; RF is off: %1");
    emit ended.teller->errorOccored(text.arg(ended.error));
}

// Held is the account alone, in request terms: the requests its tags name say which
// provider plays and which sweep runs, the carrier is the one it took.
TxSessionService::Held TxSessionServicePrivate::composeHeld(const OutputAccount &account)
{
    TxSessionService::Held h;
    h.account = account;
    if (!account.linked)
        return h;
    const Handed *carrierBy = handedAs(account.carrierRequest);
    const Handed *basebandBy = handedAs(account.basebandRequest);
    const Handed *taken = handedAs(takenWhole);
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    TxApplyRequest &r = h.request;
    if (taken)
        r.common = taken->request.common;
    // The port, LO mode, trigger and clock as the instrument took them, record by record.
    const OutputAccount::Settings &s = account.settings;
    if (s.clockTaken) {
        r.common.refClockSource = s.refClockSource;
        r.common.refClockFrequency = s.refClockFrequency;
        r.common.systemClockOut = s.systemClockOut;
    }
    if (s.loModeTaken)
        r.common.loMode = s.loMode;
    if (s.rfPortTaken)
        r.common.rfPort = s.rfPort;
    if (s.triggerTaken) {
        r.common.triggerSource = s.triggerSource;
        r.common.triggerAction = s.triggerAction;
        r.common.triggerEdge = s.triggerEdge;
    }
    if (s.triggerOutTaken) {
        r.common.triggerOutSource = s.triggerOutSource;
        r.common.triggerOutAction = s.triggerOutAction;
        r.common.triggerOutEdge = s.triggerOutEdge;
        r.common.triggerOutState = s.triggerOutState;
    }
    r.uid = snapshot.deviceUid;
    r.capabilityRevision = snapshot.capabilityRevision;
    r.pipeline = account.pipeline();
    if ((isPlaybackPipeline(r.pipeline) || isStreamPipeline(r.pipeline)) && basebandBy)
        r.provider = basebandBy->request.provider;
    if (account.sweeping() && carrierBy)
        r.carrier = carrierBy->request.carrier;
    if (account.carrier == OutputAccount::Carrier::Fixed) {
        // A playback with a centre offset plays at the logical centre plus the offset.
        r.common.center = account.center - centerOffsetOf(r);
        r.common.level = account.level;
    }
    // Known once a request of the session's was taken whole on this link, and nothing that
    // decides what is on the air is unknown.
    h.known = taken && (!account.uncertain() || account.rf == OutputAccount::Part::Off);
    return h;
}

void TxSessionServicePrivate::refreshHeld()
{
    const TxSessionService::Held next = composeHeld(DeviceManager::currentOutputAccount());
    const bool changed = next.known != held.known || next.account != held.account || next.request != held.request;
    held = next;
    // An off the user asked for is taken: its switch reads off again.
    asProgram([&] {
        if (owedOff.owes(Switch::Rf) && !held.account.rfMayBeOn()) {
            owedOff.drop(Switch::Rf);
            showSwitch("RF", false);
        }
        if (owedOff.owes(Switch::Mod) && !held.modOn()) {
            owedOff.drop(Switch::Mod);
            showSwitch("Mod", false);
            switchPage(selectedBusiness.data(), false);
        }
    });
    if (changed) {
        qWarning("%s Held: %s -> %s", SessionTag, describe(held.account).constData(), toString(q->appliedPipeline()));
        publishHeld();
    }
    updateReadings();
}

// A retry taken: the window shows the request again, as the instrument now holds it.
void TxSessionServicePrivate::showWish(const TxApplyRequest &request)
{
    asProgram([&] {
        showSwitch("RF", request.pipeline != TxPipelineKind::Mute);
        const bool modulated = modulatedIn(request);
        showSwitch("Mod", modulated);
        if (IBusiness *page = modulated ? businessPlaying(request) : nullptr) {
            switchPage(page, true);
            page->showTakenRequest(request);
        }
        if (isSweepPipeline(request.pipeline))
            q->setCarrierPlan(request.carrier.kind);
        if (request.common != currentTxCommonSettings())
            CommonDeviceProfile::setProfile(deviceProfileOf(request.common));
    });
}

static QString pageName(IBusiness *business)
{
    return business ? business->fullName() : TxSessionService::tr("CW");
}

QString TxSessionServicePrivate::refusalWords(const TxApplyRequest &request, const QString &instrumentWords) const
{
    IBusiness *page = request.pipeline == TxPipelineKind::Mute ? BusinessManager::muteBusiness()
                                                                : businessPlaying(request);
    // A carrier's sweep is the sweep page's; a plain carrier the CW page's.
    if (!page && request.pipeline != TxPipelineKind::SweepCw)
        page = BusinessManager::continuesWaveBusiness();
    const QString name = page ? pageName(page) : TxSessionService::tr("Frequency Level Sweep");
    return instrumentWords.isEmpty()
               ? TxSessionService::tr("%1 apply failed; see device log for details").arg(name)
               : TxSessionService::tr("%1 apply failed: %2").arg(name, instrumentWords);
}

// What was held when the request was refused, and what it asked for.
TxSessionServicePrivate::PutBack::PutBack(TxSessionServicePrivate &d, const Handed &refused, const QString &error,
                                          bool tell)
    : refused(refused)
    , error(error)
    , tell(tell)
    , request(refused.request)
    , account(d.held.account)
    , wantsRf(request.pipeline != TxPipelineKind::Mute)
    , wantsMod(modulatedIn(request))
    , heldRf(d.held.rfOn())
    , heldMod(d.held.modOn())
    // The channel stopped under an RF switch the instrument holds on: no text says RF is off.
    , stoppedUnderRf(!heldRf && account.rfMayBeOn())
    // The RF switch reads the instrument's switch: a refusal that stopped the output under
    // it leaves the user's RF on, so no later act switches it off unasked.
    , heldSwitch(account.rfMayBeOn())
    , stoppedText(stoppedOutputText())
    , playing(heldMod ? d.businessPlaying(d.held.request) : nullptr)
    , asked(wantsMod ? d.businessPlaying(request) : nullptr)
{
    if (!asked && wantsMod)
        asked = d.selectedBusiness.data();
    teller = request.pipeline == TxPipelineKind::Mute ? BusinessManager::muteBusiness()
             : asked                                 ? asked
                                                     : BusinessManager::continuesWaveBusiness();
}

// After a refusal what the user wanted goes back to what the instrument holds in every part,
// told with one message saying what it still plays; an off the user asked for stays wanted
// (its switch reads what the instrument holds) and is tried again when due.
void TxSessionServicePrivate::putBack(const Handed &refused, const QString &error, bool tell)
{
    if (actedSince(refused)) {
        // The newer act goes next, from what the window shows; its own end decides.
        qWarning("%s Output refused: %s, overtaken by a newer act", SessionTag, toString(refused.request.pipeline));
        return;
    }
    PutBack p(*this, refused, error, tell);
    asProgram([&] {
        p.center = held.request.common.center;
        p.level = held.request.common.level;
        if (keepRefusedCarrier(p))
            return;
        restoreTakenSettings(p);
        if (keepRefusedOff(p) || keepPlayingPage(p) || playCarrierAlone(p))
            return;
        showOutputLeft(p);
    });
    tellPutBack(p);
}

// A fixed carrier refused alone: the carrier goes back to the one the instrument keeps,
// and the strip's CW tells which value it refused.
bool TxSessionServicePrivate::keepRefusedCarrier(PutBack &p)
{
    const TxApplyRequest &request = p.request;
    const double center = p.center;
    const double level = p.level;
    // The carrier as the request put it to the instrument, and as the instrument keeps it.
    const bool frequencyRefused = request.common.center + centerOffsetOf(request) != p.account.center;
    const bool levelRefused = float(request.common.level) != float(level);
    if (p.account.carrier != OutputAccount::Carrier::Fixed || held.account.sweeping()
        || !(frequencyRefused || levelRefused))
        return false;
    TxApplyRequest keptCarrier = request;
    keptCarrier.common.center = center;
    keptCarrier.common.level = level;
    // The carrier asked for anew under the switch kept on while nothing plays.
    if (p.stoppedUnderRf && request.pipeline == TxPipelineKind::FixedCw)
        keptCarrier.pipeline = held.request.pipeline;
    if (request.common.center != center || float(request.common.level) != float(level)) {
        qWarning("%s Carrier not taken for %s; back to center=%.0f level=%.2f", SessionTag, toString(request.pipeline),
                 center, level);
        CommonDeviceProfile::restoreCarrier(center, level);
    }
    // Where nothing but the carrier differs, it was refused: its message names the value
    // refused and says all, told by the strip's CW. Otherwise an earlier record may
    // have been refused before the carrier was sent: the message does not name it.
    if (!sameOutput(keptCarrier, held.request))
        return false;
    const auto dbm = [](double value) { return TxSessionService::tr("%1 dBm").arg(value); };
    if (frequencyRefused && levelRefused)
        p.text = TxSessionService::tr("The instrument refused the frequency %1 and the level %2; it keeps "
                                      "%3 and %4: %5")
                     .arg(Utils::normalizeFrequency(request.common.center), dbm(request.common.level),
                          Utils::normalizeFrequency(center), dbm(level), p.error);
    else if (frequencyRefused)
        p.text = TxSessionService::tr("The instrument refused the frequency %1; it keeps %2: %3")
                     .arg(Utils::normalizeFrequency(request.common.center), Utils::normalizeFrequency(center), p.error);
    else
        p.text = TxSessionService::tr("The instrument refused the level %1; it keeps %2: %3")
                     .arg(dbm(request.common.level), dbm(level), p.error);
    p.teller = BusinessManager::continuesWaveBusiness();
    return true;
}

// The settings go back to those the instrument took, record by record (the trigger
// count to the request it took last).
void TxSessionServicePrivate::restoreTakenSettings(const PutBack &p)
{
    const TxApplyRequest &request = p.request;
    const Handed *taken = handedAs(takenWhole);
    // A sweep held runs at the carrier its request was taken with (a level sweep's
    // frequency): the strip shows that one.
    if (taken && p.account.sweeping()
        && (request.common.center != p.center || float(request.common.level) != float(p.level))) {
        qWarning("%s Carrier not taken for %s; back to the sweep's center=%.0f level=%.2f", SessionTag,
                 toString(request.pipeline), p.center, p.level);
        CommonDeviceProfile::restoreCarrier(p.center, p.level);
    }
    if (taken && request.common != held.request.common) {
        TxCommonSettings common = held.request.common;
        common.center = CommonDeviceProfile::center();
        common.level = CommonDeviceProfile::level();
        // A counted run refused keeps its count: put back, the endless count would start
        // the endless output the run replaced. It plays nothing, and says so.
        if (request.common.triggerCount > 0)
            common.triggerCount = request.common.triggerCount;
        if (common != currentTxCommonSettings())
            CommonDeviceProfile::setProfile(deviceProfileOf(common));
    }
}

// The user's off refused: the switch reads as held, the off stays wanted.
bool TxSessionServicePrivate::keepRefusedOff(PutBack &p)
{
    if (!p.wantsRf && p.account.rfMayBeOn()) {
        owedOff.refuse(Switch::Rf, tracker.act());
        showSwitch("RF", p.heldSwitch);
        p.say(p.account.rf == OutputAccount::Part::Unknown
                  ? TxSessionService::tr("RF may still be on: the instrument did not confirm the output off: %1")
              : p.heldRf ? TxSessionService::tr("RF could not be switched off; the output is still on: %1")
                         : TxSessionService::tr("The output is stopped, but the instrument did not take the output "
                                                "off: %1"));
        return true;
    }
    if (p.wantsRf && !p.wantsMod && p.heldMod) {
        // The modulation off: MOD and the page read On as held.
        owedOff.refuse(Switch::Mod, tracker.act());
        showSwitch("Mod", true);
        switchPage(p.playing, true);
        p.say(TxSessionService::tr("Modulation could not be switched off; the output is still modulated: %1"));
        return true;
    }
    return false;
}

// Another page's output refused: the page that plays reads On again.
bool TxSessionServicePrivate::keepPlayingPage(PutBack &p)
{
    const TxApplyRequest &request = p.request;
    IBusiness *playing = p.playing;
    IBusiness *asked = p.asked;
    if (!p.heldMod || !playing || !(!asked || playing != asked || !sameOutput(request, held.request)))
        return false;
    if (asked && asked != playing)
        switchPage(p.pageOff = asked, false);
    switchPage(playing, true);
    showSwitch("Mod", true);
    showSwitch("RF", true);
    // A stream's rate alone refused: the rate it goes on at (its tile follows it).
    TxApplyRequest keptRate = request;
    keptRate.provider.sampleRate = held.request.provider.sampleRate;
    if (playing == asked && isStreamPipeline(request.pipeline) && sameOutput(keptRate, held.request)) {
        p.text = TxSessionService::tr("The instrument refused the sample rate %1; the stream goes on at %2.")
                     .arg(Utils::normalizeFrequency(request.provider.sampleRate),
                          Utils::normalizeFrequency(p.account.sampleRate));
        return true;
    }
    p.text = asked && asked != playing
                 ? TxSessionService::tr("The instrument did not take the output of %1; it still plays %2: %3")
                       .arg(pageName(asked), pageName(playing), p.error)
                 : TxSessionService::tr("The instrument did not take the new settings of %1; it still plays "
                                        "them as before: %2")
                       .arg(pageName(playing), p.error);
    return true;
}

// The carrier plays on alone: a sweep refused goes to the fixed plan; an output stopped
// under the RF switch the instrument kept on is tried again as the carrier alone.
bool TxSessionServicePrivate::playCarrierAlone(PutBack &p)
{
    const TxApplyRequest &request = p.request;
    if (isSweepPipeline(request.pipeline) && !p.account.sweeping() && p.heldRf && !p.heldMod) {
        q->setCarrierPlan(CarrierPlanKind::Fixed);
        p.say(TxSessionService::tr("The sweep was switched off; RF stays on at a fixed carrier: %1"));
        return true;
    }
    if (p.wantsRf && p.stoppedUnderRf && p.refused.playedOn && carrierTry.after == 0
        && retry.refused() != p.refused.number && !isStreamPipeline(request.pipeline)) {
        // RF stays on as held before, the carrier playing again; no off goes unasked.
        if (p.wantsMod) {
            switchPage(p.pageOff = p.asked, false);
            showSwitch("Mod", false);
        }
        showSwitch("RF", true);
        carrierTry = {p.refused.number, p.error, p.teller, p.wantsMod, p.tell};
        p.tryCarrier = true;
        return true;
    }
    return false;
}

// Whatever else was refused: the switches read what the instrument left on.
void TxSessionServicePrivate::showOutputLeft(PutBack &p)
{
    if (p.wantsMod && !p.heldMod) {
        p.stream = isStreamPipeline(p.request.pipeline) ? bridgeTarget.data() : nullptr;
        switchPage(p.pageOff = p.stream ? p.stream : p.asked, false);
        showSwitch("Mod", false);
        showSwitch("RF", p.heldSwitch);
        p.say(p.heldRf           ? TxSessionService::tr("Modulation was switched off; RF stays on, unmodulated: %1")
              : p.stoppedUnderRf ? p.stoppedText
              : p.refused.wasOnAir
                  ? TxSessionService::tr("The output stopped; RF and modulation are off: %1")
                  : TxSessionService::tr("The output could not be switched on; RF and modulation are off: %1"));
        return;
    }
    showSwitch("RF", p.heldSwitch);
    if (p.wantsRf && !p.heldRf) {
        p.say(p.stoppedUnderRf       ? p.stoppedText
              : p.refused.wasOnAir ? TxSessionService::tr("The output stopped; RF is off: %1")
                                   : TxSessionService::tr("RF could not be switched on; the output is off: %1"));
        return;
    }
    p.say(p.stoppedUnderRf ? p.stoppedText
          : p.heldRf       ? TxSessionService::tr("RF stays on; the instrument did not take the output settings: %1")
                           : TxSessionService::tr("RF stays off; the instrument did not take the output settings: %1"));
}

// What to tell, and by whom; then what goes on: the page switched off leaves its mode, and
// an owed off is tried again.
void TxSessionServicePrivate::tellPutBack(PutBack &p)
{
    qWarning("%s Output refused: %s (held: %s)%s", SessionTag, toString(p.request.pipeline),
             describe(p.account).constData(),
             p.tryCarrier ? ", the carrier tried again" : p.tell ? "" : ", told already");
    if (p.tryCarrier)
        p.tell = false; // once the try ended
    // Nothing plays under the RF switch the instrument keeps on, and nothing is to play
    // again: the window's switches ask for nothing until the user acts.
    quietUntilAct = p.stoppedUnderRf && !p.tryCarrier && !owedOff.owed();
    if (p.stream) {
        // The business ends its stream and tells it in its own words.
        if (p.tell)
            p.stream->bridgedApplyRefused(p.error, p.heldRf           ? IBusiness::OutputLeft::CarrierOn
                                                   : p.stoppedUnderRf ? IBusiness::OutputLeft::SwitchOnStopped
                                                                      : IBusiness::OutputLeft::Off);
        p.tell = false;
    }
    if (p.tell && p.teller)
        emit p.teller->errorOccored(p.text);
    // Its page off, a business runs nothing more (a stream ends, telling why): the window
    // leaves its mode (title, Single and Continue).
    if (p.pageOff && p.pageOff == BusinessManager::activedBusiness())
        deactivateActiveBusiness();
    settleActiveBusiness();
    if (owedOff.owed())
        due.start(s_offRetryDelayMs);
}

void TxSessionServicePrivate::onDue()
{
    const ApplyTracker::State state = tracker.state();
    if (state == ApplyTracker::State::Retried) {
        // Its one retry, of the request refused (an owed off goes for its own act, never
        // retried so): the off waits for its own time.
        owedOff.wait();
        tracker.owe();
        oweRefresh();
    } else if (owedOff.owed() && state != ApplyTracker::State::InFlight) {
        // The off the user asked for, tried again while the instrument answers, and again
        // later; a request under way (a try of the off, or the rest of the wish under it) ends
        // first: what the user asks meanwhile goes out under the output the instrument kept.
        owedOff.fallDue();
        if (state == ApplyTracker::State::Refused)
            tracker.owe();
        oweRefresh();
    }
    if (owedOff.owed())
        due.start(s_offRetryDelayMs);
    updateReadings();
}

// A request not answered is owed: the first poll that finds the instrument answering hands
// it again, whether or not the bar showed the hang, however often it hangs.
void TxSessionServicePrivate::onDevicePolled()
{
    refreshHeld();
    if (tracker.state() == ApplyTracker::State::Owed && DeviceManager::currentDeviceResponding())
        oweRefresh();
}

// An instrument that answers again gets what the window shows, and an owed off.
void TxSessionServicePrivate::onDeviceRespondingChanged()
{
    // The state itself: a change told late must not count as the current one.
    if (!DeviceManager::currentDeviceResponding())
        return;
    qWarning("%s Device answers again: applying the current request", SessionTag);
    if (owedOff.owed()) {
        owedOff.fallDue();
        if (tracker.state() == ApplyTracker::State::Refused)
            tracker.owe();
    }
    oweRefresh();
    updateReadings();
}

// No instrument to stream to: a Streaming page switched on is switched off again, and says so.
void TxSessionServicePrivate::refuseStreamWithoutInstrument()
{
    IBusiness *business = selectedBusiness.data();
    const Panel *panel = business ? business->existingControlPanel() : nullptr;
    if (!panel || !panel->isBtnEnabledChecked() || business->providerKind() != BasebandProviderKind::Streaming
        || updatesSuspended || DeviceManager::currentDeviceIsOpen())
        return;
    asProgram([&] { switchPage(business, false); });
    emit business->errorOccored(
        TxSessionService::tr("No instrument is connected: streaming cannot start. Connect an instrument first."));
}

// The newest request handed plays a page whose waveform is still being read or made: the
// rest of the act goes once it is.
bool TxSessionServicePrivate::awaitingWaveform() const
{
    if (handed.isEmpty())
        return false;
    const TxApplyRequest &newest = handed.last().request;
    return isPlaybackPipeline(newest.pipeline) && !newest.provider.payloadReady;
}

// The user's wish for a switch differs from what the instrument holds while the act that may
// switch it is outstanding (not handed yet, under way, owed, or awaiting its waveform): the
// instrument has not answered it yet. An off is held once the switch is known off, an on
// once the switch is on.
bool TxSessionServicePrivate::unanswered(bool rf) const
{
    const bool outstanding = owedOff.owed() || q->answerOutstanding() || awaitingWaveform();
    // What the instrument holds now, as its device published it: a switch it took in the
    // middle of a request (an off ahead of the request's other records) is answered.
    const OutputAccount account = DeviceManager::currentOutputAccount();
    if (!outstanding || !account.linked)
        return false;
    // The switches as the window shows them: an off refused shows what the instrument
    // holds until its next try, which is no answer awaited.
    if (rf)
        return switchedOn("RF") ? account.rf != OutputAccount::Part::On : account.rfMayBeOn();
    if (!switchedOn("RF"))
        return false;
    return switchedOn("Mod") ? !account.modulated()
                             : account.rfMayBeOn() && account.modulation != OutputAccount::Part::Off;
}

Core::SwitchReading TxSessionServicePrivate::reading(bool rf) const
{
    const OutputAccount account = DeviceManager::currentOutputAccount();
    const QElapsedTimer &since = rf ? rfUnanswered : modUnanswered;
    const bool pending = since.isValid() && since.elapsed() >= s_pendingDelayMs && unanswered(rf);
    const bool shown = switchedOn(rf ? "RF" : "Mod");
    return rf ? readRfSwitch(account, lostWhileOn, pending, shown)
              : readModSwitch(account, lostWhileOn, pending, shown);
}

void TxSessionServicePrivate::updateReadings()
{
    // While a switch waits for the instrument its account is read again at a short pace: the
    // driver publishes a switch taken before the request under way has ended.
    int wait = -1;
    const auto track = [&](QElapsedTimer &since, bool waiting) {
        if (!waiting) {
            since.invalidate();
            return;
        }
        if (!since.isValid())
            since.start();
        const qint64 left = qBound<qint64>(1, s_pendingDelayMs - since.elapsed(), AccountRereadMs);
        wait = wait < 0 ? int(left) : qMin(wait, int(left));
    };
    track(rfUnanswered, unanswered(true));
    track(modUnanswered, unanswered(false));
    if (wait >= 0)
        pendingMark.start(wait);
    const auto now = std::make_pair(reading(true), reading(false));
    if (now != readingsShown) {
        readingsShown = now;
        emit q->switchReadingsChanged();
    }
}

// Shows a switch as the instrument holds it: its tiles follow, nothing is asked of the session.
void TxSessionServicePrivate::showSwitch(const char *name, bool on)
{
    PropertySystem::IProperty *property = globalProperty(name);
    if (property && property->value().toBool() != on)
        property->setValue(on ? 1 : 0);
}

void TxSessionServicePrivate::switchPage(IBusiness *business, bool on)
{
    Panel *panel = business ? business->existingControlPanel() : nullptr;
    if (panel && panel->isBtnEnabledChecked() != on)
        panel->triggerBtnEnabledChecked(on);
}

// The page whose provider a request plays; null for none.
IBusiness *TxSessionServicePrivate::businessPlaying(const TxApplyRequest &request) const
{
    const QString name = request.provider.providerDebugName;
    if (name.isEmpty())
        return nullptr;
    if (selectedBusiness && selectedBusiness->providerDebugName() == name)
        return selectedBusiness.data();
    const QList<IBusiness *> businesses = BusinessManager::registeredEntryBusinesses();
    for (IBusiness *business : businesses) {
        if (business && business->providerDebugName() == name)
            return business;
    }
    return nullptr;
}

// The business whose own configuration runs what the instrument holds (a stream), while its
// page reads On: switched Off, it stops whatever the instrument holds.
IBusiness *TxSessionServicePrivate::heldRunner()
{
    const Handed *basebandBy = handedAs(held.account.basebandRequest);
    if (!isStreamPipeline(held.request.pipeline) || !basebandBy || !basebandBy->target)
        return nullptr;
    IBusiness *runner = basebandBy->target.data();
    const Panel *panel = runner->existingControlPanel();
    return panel && !panel->isBtnEnabledChecked() ? nullptr : runner;
}

// A business runs only while it carries what is wanted or what the instrument holds.
void TxSessionServicePrivate::settleActiveBusiness()
{
    IBusiness *active = BusinessManager::activedBusiness();
    if (!active || active == heldRunner() || legacyDelayed)
        return;
    const bool carriesNewest = !handed.isEmpty() && handed.last().target == active;
    if (!carriesNewest && active != BusinessManager::muteBusiness() && active != BusinessManager::continuesWaveBusiness())
        deactivateActiveBusiness();
}

void TxSessionServicePrivate::deactivateActiveBusiness()
{
    IBusiness *active = BusinessManager::activedBusiness();
    if (!active)
        return;
    qWarning("%s Exit pipeline: %s  LegacyTarget:\"%s\"", SessionTag, toString(q->appliedPipeline()),
             qUtf8Printable(active->name()));
    active->setActive(false);
}

void TxSessionServicePrivate::publishHeld()
{
    const TxRmsPowerDisplay display = held.known ? rmsPowerDisplayOf(held.request) : TxRmsPowerDisplay();
    if (lastRmsDisplay != display) {
        lastRmsDisplay = display;
        emit q->rmsPowerDisplayChanged(display);
    }
    recordAppliedList();
    emit q->appliedStateChanged();
}

// The list-sweep table's applied list follows the account: the list the instrument took,
// as the request during whose configuration its carrier became that list carried it.
void TxSessionServicePrivate::recordAppliedList()
{
    MScanTableService *mscan = MScanTableService::instance();
    if (!mscan)
        return;
    const OutputAccount::Carrier carrier = held.account.carrier;
    // Left for a carrier the instrument is known to hold; an unknown one may still be the list.
    if (held.account.linked && carrier != OutputAccount::Carrier::ListSweep && carrier != OutputAccount::Carrier::Unknown) {
        mscan->clearApplied();
        return;
    }
    const TxApplyRequest &taken = held.request;
    if (carrier != OutputAccount::Carrier::ListSweep || taken.carrier.kind != CarrierPlanKind::MScan)
        return;
    const MScanAppliedSnapshot applied = mscan->applied();
    if (applied.valid && applied.points == taken.carrier.points
        && applied.submissionRevision == taken.carrier.submissionRevision && applied.deviceUid == taken.uid
        && applied.capabilityRevision == taken.capabilityRevision)
        return;
    const MScanResult recorded = mscan->recordApplied(taken.carrier, taken.uid, taken.capabilityRevision);
    if (!recorded)
        qWarning("%s Failed to record Applied MScan: %s", SessionTag, qUtf8Printable(recorded.message));
}

void TxSessionServicePrivate::onPayloadMaterializationRequired(const TxApplyRequest &request)
{
    const QString wanted = request.provider.providerDebugName;
    // The chosen page's, or the page of the request under way: a retry's, whose switch
    // reads Off meanwhile and which no page is chosen for then.
    IBusiness *page = selectedBusiness && selectedBusiness->providerDebugName() == wanted ? selectedBusiness.data()
                                                                                          : nullptr;
    if (!page && !handed.isEmpty() && handed.last().request.provider.providerDebugName == wanted)
        page = businessPlaying(request);
    if (auto *playback = qobject_cast<IPlaybackBusiness *>(page)) {
        qWarning("%s Regenerate released playback payload: provider=\"%s\" payloadId=%llu", SessionTag,
                 qUtf8Printable(wanted), request.provider.payload.identity());
        // The window follows only the chosen page's waveform: the request goes on once made.
        if (page != selectedBusiness)
            QObject::connect(page, &IBusiness::providerExecutionContextChanged, q, &TxSessionService::followChange,
                             Qt::UniqueConnection);
        playback->requestGenerateData();
        return;
    }
    const QString current = selectedBusiness ? selectedBusiness->providerDebugName() : QStringLiteral("<none>");
    qWarning("%s Drop payload materialization request for stale provider \"%s\"; current=\"%s\"", SessionTag,
             qUtf8Printable(wanted), qUtf8Printable(current));
}

void TxSessionServicePrivate::onCapabilitiesAboutToChange()
{
    capabilitiesReady = false;
    runtime->deactivate();
    // The session's own Mute or CW would configure the next device with a request made for
    // another: the first refresh there hands a request of its own (an open leaves the
    // output off).
    IBusiness *active = BusinessManager::activedBusiness();
    if (active && (active == BusinessManager::muteBusiness() || active == BusinessManager::continuesWaveBusiness()))
        deactivateActiveBusiness();
    held = TxSessionService::Held();
    takenWhole = 0;
    tracker.reset();
    due.stop();
    handed.clear();
    // A preset not handed yet was the other instrument's.
    presetSteps = {};
    presetThen = {};
    carrierTry = CarrierTry();
    quietUntilAct = false;
    // Another instrument, or this one found again: the switches read off as the user wanted.
    asProgram([&] {
        const OwedOff was = std::exchange(owedOff, OwedOff());
        if (was.owes(Switch::Rf))
            showSwitch("RF", false);
        if (was.owes(Switch::Mod))
            showSwitch("Mod", false);
    });
    publishHeld();
    updateReadings();
}

void TxSessionServicePrivate::onCapabilitiesReady(const CurrentDeviceCapabilitySnapshot &snapshot)
{
    capabilitiesReady = snapshot.usable()
                        && snapshot.capabilityRevision == DeviceManager::currentDeviceCapabilities().capabilityRevision;
    if (capabilitiesReady && !updatesSuspended)
        oweRefresh();
}

TxSessionService::TxSessionService(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<TxSessionServicePrivate>(this))
{
    s_txSessionService = this;
    d->due.setSingleShot(true);
    connect(&d->due, &QTimer::timeout, this, [this] { d->onDue(); });
    d->pendingMark.setSingleShot(true);
    connect(&d->pendingMark, &QTimer::timeout, this, [this] { d->updateReadings(); });

    connect(d->runtime, &TxPipelineRuntime::playbackPayloadMaterializationRequired, this,
            [this](const TxApplyRequest &request) { d->onPayloadMaterializationRequired(request); });
    connect(d->runtime, &TxPipelineRuntime::jobEnded, this, [this](const TxApplyResult &result) { d->onCoreEnded(result); });
    // Idle: a business delayed while the core configured starts now.
    connect(d->runtime, &TxPipelineRuntime::applyQueueIdle, this, [this] {
        if (std::exchange(d->legacyDelayed, false))
            d->oweRefresh();
    });

    if (BusinessManager *businesses = BusinessManager::instance()) {
        connect(businesses, &BusinessManager::deviceCapabilitiesAboutToChange, this,
                [this] { d->onCapabilitiesAboutToChange(); }, Qt::DirectConnection);
        connect(businesses, &BusinessManager::deviceCapabilitiesReady, this,
                [this](const CurrentDeviceCapabilitySnapshot &snapshot) { d->onCapabilitiesReady(snapshot); },
                Qt::DirectConnection);
    }
    d->followUserActs();
    if (CommonDeviceProfile *profile = CommonDeviceProfile::instance())
        connect(profile, &CommonDeviceProfile::profileChanged, this, &TxSessionService::followChange);
    d->followDevice();

    d->capabilitiesReady = DeviceManager::currentDeviceCapabilities().usable() && DeviceManager::currentDeviceIsOpen();
}

// The switches and every edit of a property: the user's acts.
void TxSessionServicePrivate::followUserActs()
{
    for (const char *name : {"RF", "Mod"}) {
        PropertySystem::IProperty *property = globalProperty(name);
        if (!property)
            continue;
        QObject::connect(property, &PropertySystem::IProperty::editingFinished, q, &TxSessionService::requestRefresh);
        // Written by anyone but the session, a switch says what the user wants again.
        const bool rf = qstrcmp(name, "RF") == 0;
        QObject::connect(property, &PropertySystem::IProperty::valueChanged, q, [this, rf] {
            if (programChanging == 0)
                owedOff.drop(rf ? Switch::Rf : Switch::Mod);
            updateReadings();
        });
    }
    // An edit of any property is the user's act; what it changes is refreshed by the change
    // (the profile's, a waveform made again). An edit of the page's own settings is carried
    // out by that business alone, configuring the device itself for the edit's act.
    QObject::connect(PropertySystem::PropertyManager::instance(), &PropertySystem::PropertyManager::propertyEdited, q,
                     [this](PropertySystem::IProperty *property) {
                         if (programChanging > 0)
                             return;
                         ++act;
                         IBusiness *carrier = handed.isEmpty() ? nullptr : handed.last().target.data();
                         if (carrier && carrier == BusinessManager::activedBusiness() && carrier == bridgeTarget
                             && property && property->name().startsWith(carrier->name() + QLatin1Char('_'))) {
                             tracker.adopt(act);
                             handed.last().act = act;
                         }
                     });
}

// What the device manager tells of the instrument: answering, polled, lost, opened.
void TxSessionServicePrivate::followDevice()
{
    DeviceManager *manager = DeviceManager::instance();
    if (!manager)
        return;
    QObject::connect(manager, &DeviceManager::currentDeviceRespondingChanged, q,
                     [this] { onDeviceRespondingChanged(); });
    QObject::connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, q, [this] { onDevicePolled(); });
    // The account says whether the switch was on or unknown when the link went, whether
    // or not the session has looked at it since.
    QObject::connect(manager, &DeviceManager::currentDeviceLost, q, [this] {
        lostWhileOn = DeviceManager::currentOutputAccount().mayTransmit();
        emit q->appliedStateChanged();
        updateReadings();
        if (lostWhileOn)
            emit q->outputMayStillTransmit();
    }, Qt::DirectConnection);
    // Only an instrument opened since ends what the loss left unknown.
    QObject::connect(manager, &DeviceManager::currentDeviceOpenStateChanged, q, [this](bool open) {
        if (open)
            lostWhileOn = false;
        updateReadings();
    });
}

TxSessionService::~TxSessionService()
{
    d->updatesSuspended = true;
    d->refresh = TxSessionServicePrivate::Refresh::None;
    d->runtime->deactivate();
    if (s_txSessionService == this)
        s_txSessionService = nullptr;
}

TxSessionService *TxSessionService::instance() { return s_txSessionService; }

void TxSessionService::setRefusedApplyRetryDelayMs(int ms) { s_retryDelayMs = ms; }

void TxSessionService::setRefusedOffRetryDelayMs(int ms) { s_offRetryDelayMs = ms; }

void TxSessionService::setSwitchPendingDelayMs(int ms) { s_pendingDelayMs = ms; }

void TxSessionService::setEndHook(std::function<void()> hook) { s_endHook = std::move(hook); }

Core::SwitchReading TxSessionService::rfSwitch() const { return d->reading(true); }

Core::SwitchReading TxSessionService::modSwitch() const { return d->reading(false); }

void TxSessionService::requestRefresh()
{
    if (d->programChanging == 0) {
        ++d->act;
        d->refuseStreamWithoutInstrument();
    }
    d->oweRefresh();
}

void TxSessionService::followChange() { d->oweRefresh(); }

bool TxSessionService::requestPreset(PresetSteps steps, std::function<void()> then, QString *refusal)
{
    if (!steps || !d->capabilitiesReady || !DeviceManager::currentDeviceCapabilities().usable()
        || !DeviceManager::currentDeviceIsOpen()) {
        if (refusal)
            *refusal = tr("Preset: no instrument is open to take it; only the window's settings were reset.");
        return false;
    }
    d->presetSteps = std::move(steps);
    d->presetThen = std::move(then);
    // The configuration after it goes out in full, whatever the account held before.
    d->configureAgain = true;
    return true;
}

void TxSessionService::startMuted()
{
    IBusiness *mute = BusinessManager::muteBusiness();
    if (!mute || BusinessManager::activedBusiness())
        return;
    d->handTo(mute, d->buildRequest(TxPipelineKind::Mute, nullptr));
    mute->setActive(true);
}

void TxSessionService::requestSweepExecution()
{
    d->singleRunOwed = true;
    d->oweRefresh();
}

void TxSessionService::requestLowPowerPolicyRefresh()
{
    if (switchedOn("RF"))
        return;
    d->runtime->deactivate();
    d->configureAgain = true; // in full, whatever the instrument holds
    d->oweRefresh();
}

void TxSessionService::setSelectedBusiness(IBusiness *business)
{
    if (business == d->selectedBusiness)
        return;
    d->selectedBusiness = business;
    // Another page chosen by the user is a new wish for the modulation.
    if (d->programChanging == 0)
        d->owedOff.drop(OwedOff::Switch::Mod);
}

IBusiness *TxSessionService::selectedBusiness() const { return d->selectedBusiness.data(); }

bool TxSessionService::canSelectCarrierPlan(CarrierPlanKind plan, QString *error) const
{
    if (plan == CarrierPlanKind::Fixed)
        return true;
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    QString refusal;
    if (plan == CarrierPlanKind::MScan && snapshot.usable() && !snapshot.capabilities.carrier.supportsListMode)
        refusal = tr("The current device does not support ListMode");
    else if (switchedOn("Mod") && d->selectedBusiness && !d->selectedBusiness->providerSupportsSweepCarrier())
        refusal = tr("The active baseband provider does not support sweep carrier plans");
    if (error && !refusal.isEmpty())
        *error = refusal;
    return refusal.isEmpty();
}

bool TxSessionService::selectCarrierPlan(CarrierPlanKind plan, QString *error)
{
    if (!canSelectCarrierPlan(plan, error))
        return false;
    setCarrierPlan(plan);
    return true;
}

void TxSessionService::setCarrierPlan(CarrierPlanKind plan)
{
    if (plan == d->carrierPlan)
        return;
    d->carrierPlan = plan;
    emit carrierPlanChanged(plan);
}

CarrierPlanKind TxSessionService::carrierPlan() const { return d->carrierPlan; }

void TxSessionService::setCarrierPlanContextProvider(QObject *owner, const CarrierPlanContextProvider &provider)
{
    d->providerOwner = owner;
    d->provider = provider;
}

void TxSessionService::clearCarrierPlanContextProvider(QObject *owner)
{
    if (owner && (!d->providerOwner || d->providerOwner != owner))
        return;
    d->providerOwner.clear();
    d->provider = nullptr;
}

void TxSessionService::setUpdatesSuspended(bool suspended)
{
    if (suspended == d->updatesSuspended)
        return;
    d->updatesSuspended = suspended;
    if (suspended)
        d->runtime->deactivate();
    else
        d->schedulePendingRefresh();
}

bool TxSessionService::updatesSuspended() const { return d->updatesSuspended; }

TxPipelineKind TxSessionService::appliedPipeline() const
{
    return d->held.known ? d->held.request.pipeline : TxPipelineKind::Invalid;
}

TxApplyRequest TxSessionService::appliedRequest() const
{
    return d->held.known ? d->held.request : TxApplyRequest();
}

bool TxSessionService::hasAppliedRequest() const { return d->held.known; }

TxSessionService::Held TxSessionService::held() const { return d->held; }

bool TxSessionService::mscanRunning() const
{
    return d->carrierPlan == CarrierPlanKind::MScan && d->held.known
           && d->held.request.carrier.kind == CarrierPlanKind::MScan && isSweepPipeline(d->held.request.pipeline);
}

ApplyTracker::State TxSessionService::applyState() const { return d->tracker.state(); }

bool TxSessionService::answerOutstanding() const
{
    const ApplyTracker::State state = d->tracker.state();
    return d->refresh != TxSessionServicePrivate::Refresh::None || state == ApplyTracker::State::InFlight
           || state == ApplyTracker::State::Owed || state == ApplyTracker::State::Retried;
}

bool TxSessionService::rfOffRefused() const { return d->owedOff.owes(OwedOff::Switch::Rf); }

bool TxSessionService::offUnanswered() const
{
    if (!DeviceManager::currentOutputAccount().rfMayBeOn() || d->handed.isEmpty()
        || d->handed.last().request.pipeline != TxPipelineKind::Mute)
        return false;
    const ApplyTracker::State state = d->tracker.state();
    return state == ApplyTracker::State::InFlight || state == ApplyTracker::State::Owed;
}

bool TxSessionService::lostWhileOn() const { return d->lostWhileOn; }

OwedOff TxSessionService::owedOff() const { return d->owedOff; }

RefusalRetry TxSessionService::refusalRetry() const { return d->retry; }

bool TxSessionService::outputMayBeOn() const
{
    if (!DeviceManager::currentDeviceIsOpen())
        return false; // no instrument the program could switch
    // The instrument's switch on, or not known to be off.
    if (DeviceManager::currentOutputAccount().rfMayBeOn())
        return true;
    // A request under way or owed that may switch it on.
    const ApplyTracker::State state = d->tracker.state();
    return state != ApplyTracker::State::Idle && state != ApplyTracker::State::Refused && !d->handed.isEmpty()
           && d->handed.last().request.pipeline != TxPipelineKind::Mute;
}

} // namespace Internal
} // namespace Core
