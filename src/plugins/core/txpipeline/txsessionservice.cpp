#include "txsessionservice.h"
#include "txsessionservice_p.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../businesses/panel.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "iplaybackbusiness.h"
#include "mscantableservice.h"
#include "txorchestrator.h"
#include "txpipelineruntime.h"

#include <utils/unitformat.h>

#include <QtDebug>

namespace Core {
namespace Internal {
namespace {

constexpr char SessionTag[] = "[TxPipelineBridge]";
constexpr int kHandedKept = 8; // the requests an end may still name

TxSessionService *s_txSessionService = nullptr;
int s_retryDelayMs = 2000;
int s_offRetryDelayMs = 3000;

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

bool TxSessionService::Held::rfOn() const { return known && outputOnIn(request); }
bool TxSessionService::Held::modOn() const { return known && modulatedIn(request); }

TxSessionServicePrivate::TxSessionServicePrivate(TxSessionService *q)
    : q(q), orchestrator(new TxOrchestrator(q)), runtime(new TxPipelineRuntime(q))
{
}

void TxSessionServicePrivate::oweRefresh()
{
    refreshRequested = true;
    runtime->markDesiredStateDirty();
    schedulePendingRefresh();
}

bool TxSessionServicePrivate::canRefresh() const
{
    return !updatesSuspended && !capabilitiesChanging && capabilitiesReady
           && DeviceManager::currentDeviceCapabilities().usable();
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
    if (!refreshRequested || !canRefresh())
        return;
    const bool force = sweepExecutionRequested;
    sweepExecutionRequested = false;
    refreshRequested = false;
    update(force);
    if (refreshRequested)
        schedulePendingRefresh();
}

void TxSessionServicePrivate::update(bool force)
{
    IBusiness *business = selectedBusiness.data();
    orchestrator->setRfEnabled(wantedRf());
    orchestrator->setModEnabled(wantedMod());
    orchestrator->setCarrierPlan(carrierPlan);
    orchestrator->setSelectedBusinessName(business ? business->name() : QString());
    orchestrator->setBasebandProvider(business ? business->providerKind() : BasebandProviderKind::None);
    orchestrator->setBasebandProviderCapabilities(business ? business->providerCapabilities()
                                                           : BasebandProviderCapabilities());
    orchestrator->setProviderDebugName(business ? business->providerDebugName() : QString());
    orchestrator->resolve();

    QString refusal;
    const TxApplyRequest request = buildRequest(orchestrator->currentPipeline(), business, &refusal);
    if (!refusal.isEmpty() && TxPipelineRuntime::canManageRequest(request)) {
        // Nothing the provider could play goes to the instrument: the page goes Off and
        // says why, once.
        qWarning("%s Provider \"%s\" cannot play: %s", SessionTag, qUtf8Printable(request.provider.providerDebugName),
                 qUtf8Printable(refusal));
        if (refusal != unplayableShown) {
            unplayableShown = refusal;
            const bool carrierOn = held.rfOn();
            asProgram([&] {
                switchPageOff(business);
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
        return;
    }
    unplayableShown.clear();
    const bool forced = force && request.common.triggerCount == 1
                        && (request.pipeline == TxPipelineKind::SweepCw
                            || request.pipeline == TxPipelineKind::SweepPlayback);
    if (owes(request, business, forced))
        route(request, business, forced);
    else
        settleActiveBusiness();
}

// The rule's question: does the newest whole request go out now?
bool TxSessionServicePrivate::owes(const TxApplyRequest &request, IBusiness *business, bool forced) const
{
    const bool newAct = tracker.act() != act;
    IBusiness *target = legacyTarget(request, business);
    const bool differs = forced || !held.known || request != held.request || (target && !target->isActive());
    switch (tracker.state()) {
    case ApplyTracker::State::InFlight:
        // Under way, unless the core queue dropped it for a refresh owed since (a dirty
        // state never runs an old pending job).
        return handed.isEmpty() || request != handed.last().request
               || (!handed.last().target && !runtime->isApplyInFlight());
    case ApplyTracker::State::Owed: // not answered: goes once the instrument answers
        return newAct || DeviceManager::currentDeviceResponding();
    case ApplyTracker::State::Retried: // its one retry waits for the delay
        return newAct;
    case ApplyTracker::State::Refused:
        // Told: what the user or the program asks anew goes; the refused request itself
        // (an owed off) only when due, no burst.
        return differs && (newAct || handed.isEmpty() || request != handed.last().request);
    case ApplyTracker::State::Idle:
        return differs;
    }
    return differs;
}

IBusiness *TxSessionServicePrivate::legacyTarget(const TxApplyRequest &request, IBusiness *business) const
{
    if (TxPipelineRuntime::canManageRequest(request))
        return nullptr;
    switch (request.pipeline) {
    case TxPipelineKind::Mute:
        return BusinessManager::muteBusiness();
    case TxPipelineKind::FixedCw:
    case TxPipelineKind::SweepCw:
        return BusinessManager::continuesWaveBusiness();
    case TxPipelineKind::FixedPlayback:
    case TxPipelineKind::SweepPlayback:
    case TxPipelineKind::FixedStream:
    case TxPipelineKind::SweepStream:
        return business;
    default:
        return nullptr;
    }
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
    if (isPlaybackPipeline(pipeline)) {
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
    if (BusinessManager::activedBusiness() != heldRunner)
        deactivateActiveBusiness();
    if (request.pipeline != q->appliedPipeline() || !runtime->isActive())
        qWarning("%s Enter pipeline: %s  (core-managed)", SessionTag, toString(request.pipeline));
    runtime->requestApply(request, forced, hand(request, nullptr));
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
        end(bridged ? handed.last().number : hand(request, target), ApplyStatus::Done, QString(),
            CarrierOutcome::Taken);
}

quint64 TxSessionServicePrivate::hand(const TxApplyRequest &request, IBusiness *target)
{
    const quint64 number = tracker.hand(act);
    handed.append({number, request, target});
    if (handed.size() > kHandedKept)
        handed.removeFirst();
    return number;
}

void TxSessionServicePrivate::handTo(IBusiness *target, const TxApplyRequest &request)
{
    if (bridgeTarget != target) {
        if (bridgeTarget)
            QObject::disconnect(bridgeTarget, &IBusiness::bridgedApplyEnded, q, nullptr);
        bridgeTarget = target;
        QObject::connect(target, &IBusiness::bridgedApplyEnded, q,
                         [this, target](quint64 number, ApplyStatus status, const QString &error,
                                        CarrierOutcome carrier) {
                             if (target == bridgeTarget)
                                 end(number, status, error, carrier);
                         });
    }
    target->handBridgedApplyRequest(hand(request, target), request);
}

const TxSessionServicePrivate::Handed *TxSessionServicePrivate::handedAs(quint64 number) const
{
    for (const Handed &h : handed) {
        if (h.number == number)
            return &h;
    }
    return nullptr;
}

void TxSessionServicePrivate::onCoreEnded(const TxApplyResult &result)
{
    const Handed *h = handedAs(result.number);
    if (!h || h->target)
        return;
    // The current device closed under the request: its link is gone.
    if (!result.success && DeviceManager::currentDevice() && !DeviceManager::currentDeviceIsOpen()) {
        end(result.number, ApplyStatus::LinkLost, result.error, CarrierOutcome::Unknown);
        return;
    }
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    if (result.staleDeviceRejected || !snapshot.usable() || snapshot.deviceUid != result.request.uid
        || snapshot.capabilityRevision != result.request.capabilityRevision)
        return; // another device's
    // A released waveform is made again first: the request goes out again with it.
    if (result.failureReason == TxApplyFailureReason::PayloadMaterializationRequired)
        return;
    ApplyStatus status = result.success ? ApplyStatus::Done : result.status;
    if (!result.success && status == ApplyStatus::Done)
        status = ApplyStatus::Refused;
    else if (status == ApplyStatus::Refused && !DeviceManager::currentDeviceResponding())
        status = ApplyStatus::NoAnswer; // a call cut short by a known hang refused nothing
    end(result.number, status, result.error.isEmpty() ? QStringLiteral("TX apply failed") : result.error,
        result.carrierOutcome);
}

// Every configuration's end, whoever carried it out: what the instrument holds follows it,
// and the newest request's end decides by the tracker's rule.
void TxSessionServicePrivate::end(quint64 number, ApplyStatus status, const QString &error, CarrierOutcome carrier)
{
    const Handed *found = handedAs(number);
    if (!found)
        return;
    const Handed handedRequest = *found;
    const TxApplyRequest &request = handedRequest.request;
    hold(handedRequest, status, carrier);
    if (status == ApplyStatus::LinkLost) {
        loseAtOnce(request);
        return;
    }
    const ApplyTracker::Step step = tracker.report(number, status);
    switch (step) {
    case ApplyTracker::Step::Ignore:
    case ApplyTracker::Step::Record:
    case ApplyTracker::Step::Lost:
        return;
    case ApplyTracker::Step::HandWhenAnswering:
        qWarning("%s Apply of %s not answered; owed until the instrument answers: %s", SessionTag,
                 toString(request.pipeline), qUtf8Printable(error));
        return;
    case ApplyTracker::Step::RetryLater:
        qWarning("%s Apply of %s refused; trying again in %d ms: %s", SessionTag, toString(request.pipeline),
                 s_retryDelayMs, qUtf8Printable(error));
        due.start(s_retryDelayMs);
        return;
    case ApplyTracker::Step::TellRefusal:
    case ApplyTracker::Step::KeepRefused:
        qWarning("%s Apply of %s refused again by an answering instrument: %s", SessionTag, toString(request.pipeline),
                 qUtf8Printable(error));
        putBack(request, status, carrier, error, step == ApplyTracker::Step::TellRefusal);
        return;
    }
}

// What the instrument holds after an end, the newest request's or not.
void TxSessionServicePrivate::hold(const Handed &handedRequest, ApplyStatus status, CarrierOutcome carrier)
{
    const TxSessionService::Held before = held;
    const TxApplyRequest &request = handedRequest.request;
    switch (status) {
    case ApplyStatus::Done:
        // A playback waiting for its waveform stops the output that ran, which runs again
        // where the next configuration is refused.
        if (isPlaybackPipeline(request.pipeline) && !request.provider.payloadReady) {
            if (!stoppedByWait && held.known)
                stoppedByWait = held.request;
        } else {
            stoppedByWait.reset();
        }
        held = {true, request};
        heldRunner = isStreamPipeline(request.pipeline) ? handedRequest.target : nullptr;
        break;
    case ApplyStatus::Refused:
    case ApplyStatus::RefusedOutputStopped:
        if (stoppedByWait && held.known) {
            const TxCommonSettings common = held.request.common;
            held.request = *std::exchange(stoppedByWait, std::nullopt);
            held.request.common.center = common.center;
            held.request.common.level = common.level;
        }
        // Refused after its carrier went in: that carrier under the output held before.
        if (carrier == CarrierOutcome::Taken && held.known) {
            held.request.common.center = request.common.center;
            held.request.common.level = request.common.level;
        }
        // Nothing runs: an off taken, or an output stopped under the switch it had.
        if (status == ApplyStatus::RefusedOutputStopped && held.known) {
            held.request.pipeline =
                request.pipeline == TxPipelineKind::Mute ? TxPipelineKind::Mute : TxPipelineKind::Invalid;
            heldRunner = nullptr;
        }
        break;
    case ApplyStatus::NoAnswer:
    case ApplyStatus::LinkLost:
        held.known = false;
        heldRunner = nullptr;
        stoppedByWait.reset();
        break;
    }
    // An off the user asked for is taken: its switch reads off again.
    asProgram([&] {
        if (wanted.rf && held.known && !held.rfOn()) {
            wanted.rf.reset();
            showSwitch("RF", false);
        }
    });
    if (held.known != before.known || held.request != before.request)
        publishHeld(status == ApplyStatus::Done);
    settleActiveBusiness();
}

// After a told refusal what the user wanted goes back to what the instrument holds, with
// one message saying what is on and what is off; an off stays wanted (its switch reads On
// as the instrument holds it) and is tried again when due.
void TxSessionServicePrivate::putBack(const TxApplyRequest &request, ApplyStatus status, CarrierOutcome carrier,
                                      const QString &error, bool tell)
{
    IBusiness *business = selectedBusiness.data();
    const bool modulated = isPlaybackPipeline(request.pipeline) || isStreamPipeline(request.pipeline);
    const bool wantsRf = request.pipeline != TxPipelineKind::Mute;
    const bool heldRf = held.rfOn();
    const bool heldMod = held.modOn();
    IBusiness *teller = request.pipeline == TxPipelineKind::Mute ? BusinessManager::muteBusiness()
                        : modulated && business                 ? business
                                                                : BusinessManager::continuesWaveBusiness();
    QString carrierText;
    QString text;
    IBusiness *pageOff = nullptr;
    asProgram([&] {
        const double center = held.request.common.center;
        const double level = held.request.common.level;
        if (carrier == CarrierOutcome::Refused && held.known
            && (request.common.center != center || request.common.level != level)) {
            // The carrier refused: the window comes back to the carrier kept, and the
            // message names the value refused.
            const bool frequencyRefused = request.common.center != center;
            const bool levelRefused = request.common.level != level;
            const auto dbm = [](double value) { return TxSessionService::tr("%1 dBm").arg(value); };
            if (frequencyRefused && levelRefused)
                carrierText = TxSessionService::tr("The instrument refused the frequency %1 and the level %2; it keeps "
                                                   "%3 and %4: %5")
                                  .arg(Utils::normalizeFrequency(request.common.center), dbm(request.common.level),
                                       Utils::normalizeFrequency(center), dbm(level), error);
            else if (frequencyRefused)
                carrierText = TxSessionService::tr("The instrument refused the frequency %1; it keeps %2: %3")
                                  .arg(Utils::normalizeFrequency(request.common.center),
                                       Utils::normalizeFrequency(center), error);
            else
                carrierText = TxSessionService::tr("The instrument refused the level %1; it keeps %2: %3")
                                  .arg(dbm(request.common.level), dbm(level), error);
            qWarning("%s Carrier refused for %s; back to center=%.0f level=%.2f", SessionTag,
                     toString(request.pipeline), center, level);
            CommonDeviceProfile::restoreCarrier(center, level);
            if (isStreamPipeline(request.pipeline)) // the stream goes on: the carrier's message
                teller = BusinessManager::continuesWaveBusiness();
        }
        const bool sameOutput = heldMod && held.request.pipeline == request.pipeline
                                && held.request.provider == request.provider;
        if (status == ApplyStatus::RefusedOutputStopped && !wantsRf) {
            // The user's off came about (nothing runs): MOD and the page stay as the user left
            // them, what RF on plays next.
            text = TxSessionService::tr("The output stopped; RF is off: %1").arg(error);
        } else if (status == ApplyStatus::RefusedOutputStopped) {
            text = TxSessionService::tr("The output stopped; RF and modulation are off: %1").arg(error);
            if (modulated)
                switchPageOff(pageOff = business);
            showSwitch("Mod", false);
            showSwitch("RF", false);
        } else if (modulated && wantsRf
                   && (!sameOutput || (isStreamPipeline(request.pipeline) && carrier != CarrierOutcome::Refused))) {
            // (A stream refused anew no longer flows: its business waits for the next
            // configuration; under a refused carrier it goes on.)
            // The page's output refused: the page and MOD go Off; RF stays on with the
            // carrier alone only where the instrument holds it on.
            text = heldRf ? TxSessionService::tr("Modulation was switched off; RF stays on, unmodulated: %1").arg(error)
                          : TxSessionService::tr("The output could not be switched on; RF and modulation are off: %1")
                                .arg(error);
            IBusiness *stream = isStreamPipeline(request.pipeline) ? bridgeTarget.data() : nullptr;
            switchPageOff(pageOff = stream ? stream : business);
            showSwitch("Mod", false);
            if (!heldRf)
                showSwitch("RF", false);
            if (stream && carrierText.isEmpty()) {
                // The business ends its stream and tells it in its own words.
                if (tell)
                    stream->bridgedApplyRefused(error, heldRf);
                tell = false;
            }
        } else if (!wantsRf && heldRf) {
            wanted.rf = false;
            showSwitch("RF", true);
            text = TxSessionService::tr("RF could not be switched off; the output is still on: %1").arg(error);
        } else if (wantsRf && !heldRf) {
            showSwitch("RF", false);
            text = TxSessionService::tr("RF could not be switched on; the output is off: %1").arg(error);
        } else if (!modulatedIn(request) && heldMod) {
            text = TxSessionService::tr("Modulation could not be switched off; the output is still modulated: %1")
                       .arg(error);
        } else {
            text = (heldRf ? TxSessionService::tr("RF stays on; the instrument did not take the output settings: %1")
                           : TxSessionService::tr("RF stays off; the instrument did not take the output settings: %1"))
                       .arg(error);
        }
    });
    qWarning("%s Output refused: %s (held: RF %s, MOD %s)%s", SessionTag, toString(request.pipeline),
             heldRf ? "on" : "off", heldMod ? "on" : "off", tell ? "" : ", told already");
    if (tell && teller)
        emit teller->errorOccored(carrierText.isEmpty() ? text : carrierText);
    // Its page off, the business runs nothing more (a stream ends, telling why): the window
    // leaves its mode (title, Single and Continue).
    if (pageOff && pageOff == BusinessManager::activedBusiness()) {
        if (pageOff == heldRunner)
            heldRunner = nullptr;
        deactivateActiveBusiness();
    }
    if (offOwed())
        due.start(s_offRetryDelayMs);
    oweRefresh(); // the instrument is brought to what the window shows now, where it differs
}

// A link lost ends everything at once, whatever the poll has seen yet: the device manager's
// loss (RF and MOD off and held off until a device opens, a stream ended with its message).
void TxSessionServicePrivate::loseAtOnce(const TxApplyRequest &request)
{
    qWarning("%s Link lost under %s: the instrument is lost", SessionTag, toString(request.pipeline));
    tracker.reset();
    due.stop();
    wanted = Wanted();
    DeviceManager::declareCurrentDeviceLost(request.uid);
}

void TxSessionServicePrivate::onDue()
{
    const ApplyTracker::State state = tracker.state();
    if (state != ApplyTracker::State::Retried && !(state == ApplyTracker::State::Refused && offOwed()))
        return;
    tracker.owe();
    oweRefresh();
}

// A request not answered is owed: the first poll that finds the instrument answering hands
// it again, whether or not the bar showed the hang, however often it hangs.
void TxSessionServicePrivate::onDevicePolled()
{
    if (tracker.state() != ApplyTracker::State::Owed || !DeviceManager::currentDeviceResponding())
        return;
    oweRefresh();
}

// An instrument that answers again gets what the window shows, and an owed off.
void TxSessionServicePrivate::onDeviceRespondingChanged()
{
    // The state itself: a change told late must not count as the current one.
    if (!DeviceManager::currentDeviceResponding())
        return;
    qWarning("%s Device answers again: applying the current request", SessionTag);
    if (tracker.state() == ApplyTracker::State::Refused && offOwed())
        tracker.owe();
    oweRefresh();
}

// No instrument to stream to: a Streaming page switched on is switched off again, and says so.
void TxSessionServicePrivate::refuseStreamWithoutInstrument()
{
    IBusiness *business = selectedBusiness.data();
    if (!business || business->providerKind() != BasebandProviderKind::Streaming || updatesSuspended
        || DeviceManager::currentDeviceIsOpen())
        return;
    const Panel *panel = business->existingControlPanel();
    if (!panel || !panel->isBtnEnabledChecked())
        return;
    asProgram([&] { switchPageOff(business); });
    emit business->errorOccored(
        TxSessionService::tr("No instrument is connected: streaming cannot start. Connect an instrument first."));
}

// Shows a switch as the instrument holds it: its tiles follow, nothing is asked of the session.
void TxSessionServicePrivate::showSwitch(const char *name, bool on)
{
    PropertySystem::IProperty *property = globalProperty(name);
    if (property && property->value().toBool() != on)
        property->setValue(on ? 1 : 0);
}

void TxSessionServicePrivate::switchPageOff(IBusiness *business)
{
    Panel *panel = business ? business->existingControlPanel() : nullptr;
    if (panel && panel->isBtnEnabledChecked())
        panel->triggerBtnEnabledChecked(false);
}

// A business runs only while it carries what is wanted or what the instrument holds.
void TxSessionServicePrivate::settleActiveBusiness()
{
    IBusiness *active = BusinessManager::activedBusiness();
    if (!active || active == heldRunner || legacyDelayed)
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

void TxSessionServicePrivate::publishHeld(bool taken)
{
    MScanTableService *mscan = MScanTableService::instance();
    const TxApplyRequest &request = held.request;
    if (taken && isSweepPipeline(request.pipeline) && request.carrier.kind == CarrierPlanKind::MScan && mscan) {
        const MScanResult recorded = mscan->recordApplied(request.carrier, request.uid, request.capabilityRevision);
        if (!recorded)
            qWarning("%s Failed to record Applied MScan: %s", SessionTag, qUtf8Printable(recorded.message));
    }
    publishRmsDisplay(held.known ? rmsPowerDisplayOf(request) : TxRmsPowerDisplay());
    emit q->appliedStateChanged();
}

void TxSessionServicePrivate::publishRmsDisplay(const TxRmsPowerDisplay &display)
{
    if (rmsDisplayPublished && display == lastRmsDisplay)
        return;
    rmsDisplayPublished = true;
    lastRmsDisplay = display;
    emit q->rmsPowerDisplayChanged(display);
}

void TxSessionServicePrivate::onPayloadMaterializationRequired(const TxApplyRequest &request)
{
    const QString wanted = request.provider.providerDebugName;
    auto *playback = qobject_cast<IPlaybackBusiness *>(selectedBusiness.data());
    if (playback && playback->providerDebugName() == wanted) {
        qWarning("%s Regenerate released playback payload: provider=\"%s\" payloadId=%llu", SessionTag,
                 qUtf8Printable(wanted), request.provider.payload.identity());
        playback->requestGenerateData();
        return;
    }
    const QString current = selectedBusiness ? selectedBusiness->providerDebugName() : QStringLiteral("<none>");
    qWarning("%s Drop payload materialization request for stale provider \"%s\"; current=\"%s\"", SessionTag,
             qUtf8Printable(wanted), qUtf8Printable(current));
}

void TxSessionServicePrivate::onCapabilitiesAboutToChange()
{
    capabilitiesChanging = true;
    capabilitiesReady = false;
    runtime->deactivate();
    held = TxSessionService::Held();
    heldRunner = nullptr;
    stoppedByWait.reset();
    tracker.reset();
    due.stop();
    handed.clear();
    // Another instrument, or this one found again: the switches read off as the user wanted.
    asProgram([&] {
        if (std::exchange(wanted.rf, std::nullopt))
            showSwitch("RF", false);
    });
    publishRmsDisplay(TxRmsPowerDisplay());
    emit q->appliedStateChanged();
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

    connect(d->runtime, &TxPipelineRuntime::deviceConfigurationDone, this, &TxSessionService::deviceConfigurationDone);
    connect(d->runtime, &TxPipelineRuntime::sweepConfigurationDone, this, &TxSessionService::sweepConfigurationDone);
    connect(d->runtime, &TxPipelineRuntime::playbackPayloadMaterializationRequired, this,
            [this](const TxApplyRequest &request) { d->onPayloadMaterializationRequired(request); });
    connect(d->runtime, &TxPipelineRuntime::jobEnded, this, [this](const TxApplyResult &result) { d->onCoreEnded(result); });
    // Idle: a delayed business starts now, and a request the queue dropped for an owed
    // refresh (a dirty state never runs an old pending job) goes again.
    connect(d->runtime, &TxPipelineRuntime::applyQueueIdle, this, [this] {
        if (std::exchange(d->legacyDelayed, false) || d->tracker.state() == ApplyTracker::State::InFlight)
            d->oweRefresh();
    });

    if (BusinessManager *businesses = BusinessManager::instance()) {
        connect(businesses, &BusinessManager::deviceCapabilitiesAboutToChange, this,
                [this] { d->onCapabilitiesAboutToChange(); }, Qt::DirectConnection);
        connect(businesses, &BusinessManager::deviceCapabilitiesReconciled, this,
                [this] { d->capabilitiesChanging = false; }, Qt::DirectConnection);
        connect(businesses, &BusinessManager::deviceCapabilitiesReady, this,
                [this](const CurrentDeviceCapabilitySnapshot &snapshot) { d->onCapabilitiesReady(snapshot); },
                Qt::DirectConnection);
    }
    for (const char *name : {"RF", "Mod"}) {
        PropertySystem::IProperty *property = globalProperty(name);
        if (!property)
            continue;
        connect(property, &PropertySystem::IProperty::editingFinished, this, &TxSessionService::requestRefresh);
        // Written by anyone but the session, RF says what the user wants again.
        if (qstrcmp(name, "RF") == 0)
            connect(property, &PropertySystem::IProperty::valueChanged, this, [this] {
                if (d->programChanging == 0)
                    d->wanted.rf.reset();
            });
    }
    // An edit of any property is the user's act; what it changes is refreshed by the change
    // (the profile's, a waveform made again). A business configuring the device itself
    // after the edit does it for that act.
    connect(PropertySystem::PropertyManager::instance(), &PropertySystem::PropertyManager::propertyEdited, this, [this] {
        if (d->programChanging > 0)
            return;
        ++d->act;
        if (!d->handed.isEmpty() && d->handed.last().target && d->handed.last().target == BusinessManager::activedBusiness()
            && d->handed.last().target == d->bridgeTarget)
            d->tracker.adopt(d->act);
    });
    if (CommonDeviceProfile *profile = CommonDeviceProfile::instance())
        connect(profile, &CommonDeviceProfile::profileChanged, this, &TxSessionService::followChange);
    if (DeviceManager *manager = DeviceManager::instance()) {
        connect(manager, &DeviceManager::currentDeviceRespondingChanged, this,
                [this] { d->onDeviceRespondingChanged(); });
        connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this, [this] { d->onDevicePolled(); });
    }

    d->capabilitiesReady = DeviceManager::currentDeviceCapabilities().usable() && DeviceManager::currentDeviceIsOpen();
}

TxSessionService::~TxSessionService()
{
    d->updatesSuspended = true;
    d->refreshRequested = false;
    d->runtime->deactivate();
    if (s_txSessionService == this)
        s_txSessionService = nullptr;
}

TxSessionService *TxSessionService::instance() { return s_txSessionService; }

void TxSessionService::setRefusedApplyRetryDelayMs(int ms) { s_retryDelayMs = ms; }

void TxSessionService::setRefusedOffRetryDelayMs(int ms) { s_offRetryDelayMs = ms; }

void TxSessionService::requestRefresh()
{
    if (d->programChanging == 0) {
        ++d->act;
        d->refuseStreamWithoutInstrument();
    }
    d->oweRefresh();
}

void TxSessionService::followChange() { d->oweRefresh(); }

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
    d->sweepExecutionRequested = true;
    d->oweRefresh();
}

void TxSessionService::requestLowPowerPolicyRefresh()
{
    if (switchedOn("RF"))
        return;
    d->runtime->deactivate();
    d->held.known = false; // configured again in full
    d->oweRefresh();
}

void TxSessionService::setSelectedBusiness(IBusiness *business) { d->selectedBusiness = business; }

IBusiness *TxSessionService::selectedBusiness() const { return d->selectedBusiness.data(); }

bool TxSessionService::canSelectCarrierPlan(CarrierPlanKind plan, QString *error) const
{
    QString refusal;
    if (plan == CarrierPlanKind::Fixed)
        return true;
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    if (plan == CarrierPlanKind::MScan && snapshot.usable() && !snapshot.capabilities.carrier.supportsListMode)
        refusal = tr("The current device does not support ListMode");
    else if (switchedOn("Mod") && d->selectedBusiness && !d->selectedBusiness->providerSupportsSweepCarrier())
        refusal = tr("The active baseband provider does not support sweep carrier plans");
    if (refusal.isEmpty())
        return true;
    if (error)
        *error = refusal;
    return false;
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

bool TxSessionService::rfOffRefused() const { return d->wanted.rf.has_value(); }

bool TxSessionService::outputMayBeOn() const
{
    if (!DeviceManager::currentDeviceIsOpen())
        return false; // no instrument the program could switch
    if (!d->held.known || outputOnIn(d->held.request) || d->held.request.pipeline == TxPipelineKind::Invalid)
        return true;
    switch (d->tracker.state()) {
    case ApplyTracker::State::Idle:
    case ApplyTracker::State::Refused:
        return false;
    default:
        return !d->handed.isEmpty() && d->handed.last().request.pipeline != TxPipelineKind::Mute;
    }
}

} // namespace Internal
} // namespace Core
