#include "txsessionservice.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../businesses/panel.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "iplaybackbusiness.h"
#include "mscantableservice.h"
#include "txorchestrator.h"
#include "txpipelineruntime.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>

#include <utils/unitformat.h>

#include <QScopedValueRollback>
#include <QTimer>
#include <QtDebug>

#include <utility>

namespace Core {
namespace Internal {
namespace {

constexpr char SessionTag[] = "[TxPipelineBridge]";

TxSessionService *s_txSessionService = nullptr;
int s_refusedApplyRetryDelayMs = 2000;

// A property that does not exist counts as off.
bool switchedOn(const char *name)
{
    const QPointer<PropertySystem::IProperty> property =
        PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
    return property && property->value().toBool();
}

// Shows a switch as the instrument holds it: its tiles follow, nothing is asked of the session.
void showSwitch(const char *name, bool on)
{
    const QPointer<PropertySystem::IProperty> property =
        PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
    if (property && property->value().toBool() != on)
        property->setValue(on ? 1 : 0);
}

bool isSweepPipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::SweepCw || kind == TxPipelineKind::SweepPlayback
           || kind == TxPipelineKind::SweepStream;
}

bool isPlaybackPipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::FixedPlayback || kind == TxPipelineKind::SweepPlayback;
}

bool isStreamPipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::FixedStream || kind == TxPipelineKind::SweepStream;
}

// Output off, or the carrier alone: what the Mute and CW businesses carry out.
bool isDeviceModePipeline(TxPipelineKind kind)
{
    return kind == TxPipelineKind::Mute || kind == TxPipelineKind::FixedCw || kind == TxPipelineKind::SweepCw;
}

// The same settings, whatever waveform copy carries them: a waveform made again for a
// retry has a new identity.
bool sameSettings(TxApplyRequest a, TxApplyRequest b)
{
    for (TxApplyRequest *r : {&a, &b}) {
        r->provider.payload = PlaybackPayload();
        r->provider.powerMetrics = TxPowerMetrics();
        r->provider.payloadReady = false;
        r->provider.statusText.clear();
    }
    return a == b;
}


// The output power a successfully applied request gives, where it is known.
TxRmsPowerDisplay rmsDisplayFor(const TxApplyRequest &r)
{
    const bool fscan = r.carrier.kind == CarrierPlanKind::FScan;
    const TxPowerMetrics &metrics = r.provider.powerMetrics;
    switch (r.pipeline) {
    case TxPipelineKind::FixedCw:
        return {true, r.common.level};
    case TxPipelineKind::SweepCw:
        return fscan ? TxRmsPowerDisplay{true, r.common.level} : TxRmsPowerDisplay{};
    case TxPipelineKind::FixedPlayback:
    case TxPipelineKind::SweepPlayback:
        if (metrics.valid && (r.pipeline == TxPipelineKind::FixedPlayback || fscan))
            return {true, r.common.level + metrics.meanPowerDbfs};
        return {};
    default:
        return {};
    }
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

TxSessionService::TxSessionService(QObject *parent)
    : QObject(parent)
    , m_orchestrator(new TxOrchestrator(this))
    , m_runtime(new TxPipelineRuntime(this))
{
    s_txSessionService = this;

    connect(m_runtime, &TxPipelineRuntime::deviceConfigurationDone, this, &TxSessionService::deviceConfigurationDone);
    connect(m_runtime, &TxPipelineRuntime::sweepConfigurationDone, this, &TxSessionService::sweepConfigurationDone);
    connect(m_runtime, &TxPipelineRuntime::playbackPayloadMaterializationRequired, this,
            &TxSessionService::onPayloadMaterializationRequired);
    connect(m_runtime, &TxPipelineRuntime::applyStateChanged, this,
            [this](const TxApplyRequest &request, bool succeeded) {
                if (!succeeded) {
                    onCoreApplyFailed(request);
                    return;
                }
                // Waiting for a waveform made again after a refusal is not yet its success.
                if (!m_bridged && (!isPlaybackPipeline(request.pipeline) || request.provider.payloadReady)) {
                    m_tracker.report(m_tracker.newest(), ApplyStatus::Done);
                    m_putBackAfter = 0;
                }
                publishApplied(request);
            });
    connect(m_runtime, &TxPipelineRuntime::applyQueueIdle, this, [this] {
        if (!m_legacyDelayed)
            return;
        m_legacyDelayed = false;
        oweRefresh();
    });

    if (BusinessManager *businesses = BusinessManager::instance()) {
        connect(businesses, &BusinessManager::deviceCapabilitiesAboutToChange, this,
                &TxSessionService::onCapabilitiesAboutToChange, Qt::DirectConnection);
        connect(businesses, &BusinessManager::deviceCapabilitiesReconciled, this,
                [this] { m_capabilitiesChanging = false; }, Qt::DirectConnection);
        connect(businesses, &BusinessManager::deviceCapabilitiesReady, this, &TxSessionService::onCapabilitiesReady,
                Qt::DirectConnection);
    }
    for (const char *name : {"RF", "Mod"}) {
        if (const QPointer<PropertySystem::IProperty> property =
                PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)))
            connect(property.data(), &PropertySystem::IProperty::editingFinished, this, [this] {
                // A click of a switch tries again what the instrument refused, with tries of its own.
                if (m_tracker.state() == ApplyTracker::State::Refused)
                    m_tracker.hand();
                m_putBackAfter = 0;
                requestRefresh();
            });
    }
    // Whatever a property's edit changes is refreshed by the change (the profile's, a
    // waveform made again); the edit itself is the user's action.
    connect(PropertySystem::PropertyManager::instance(), &PropertySystem::PropertyManager::propertyEdited, this,
            &TxSessionService::noteUserAction);
    if (CommonDeviceProfile *profile = CommonDeviceProfile::instance())
        connect(profile, &CommonDeviceProfile::profileChanged, this, &TxSessionService::followChange);
    if (DeviceManager *manager = DeviceManager::instance()) {
        connect(manager, &DeviceManager::currentDeviceRespondingChanged, this,
                &TxSessionService::onDeviceRespondingChanged);
        connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this, &TxSessionService::onDevicePolled);
    }

    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    m_capabilitiesReady = snapshot.usable() && DeviceManager::currentDeviceIsOpen();
}

TxSessionService::~TxSessionService()
{
    m_updatesSuspended = true;
    m_refreshRequested = false;
    m_runtime->deactivate();
    if (s_txSessionService == this)
        s_txSessionService = nullptr;
}

TxSessionService *TxSessionService::instance()
{
    return s_txSessionService;
}

void TxSessionService::oweRefresh()
{
    m_refreshRequested = true;
    m_runtime->markDesiredStateDirty();
    schedulePendingRefresh();
}

void TxSessionService::setRefusedApplyRetryDelayMs(int ms)
{
    s_refusedApplyRetryDelayMs = ms;
}

void TxSessionService::requestRefresh()
{
    noteUserAction();
    oweRefresh();
}

void TxSessionService::followChange()
{
    oweRefresh();
}

void TxSessionService::noteUserAction()
{
    // The window put back as the instrument holds it after a refusal is none.
    if (m_showingRefusal)
        return;
    m_userActed = true;
}

void TxSessionService::startMuted()
{
    IBusiness *mute = BusinessManager::muteBusiness();
    if (!mute || BusinessManager::activedBusiness())
        return;
    handToBusiness(mute, buildRequest(TxPipelineKind::Mute, nullptr));
    mute->setActive(true);
}

void TxSessionService::requestSweepExecution()
{
    m_sweepExecutionRequested = true;
    oweRefresh();
}

void TxSessionService::requestLowPowerPolicyRefresh()
{
    if (switchedOn("RF"))
        return;
    m_runtime->deactivate();
    oweRefresh();
}

void TxSessionService::setSelectedBusiness(IBusiness *business)
{
    m_selectedBusiness = business;
}

IBusiness *TxSessionService::selectedBusiness() const
{
    return m_selectedBusiness.data();
}

bool TxSessionService::canSelectCarrierPlan(CarrierPlanKind plan, QString *error) const
{
    QString refusal;
    if (plan == CarrierPlanKind::Fixed)
        return true;
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    if (plan == CarrierPlanKind::MScan && snapshot.usable() && !snapshot.capabilities.carrier.supportsListMode)
        refusal = tr("The current device does not support ListMode");
    else if (switchedOn("Mod") && m_selectedBusiness && !m_selectedBusiness->providerSupportsSweepCarrier())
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
    if (plan == m_carrierPlan)
        return;
    m_carrierPlan = plan;
    emit carrierPlanChanged(plan);
}

void TxSessionService::setCarrierPlanContextProvider(QObject *owner, const CarrierPlanContextProvider &provider)
{
    m_providerOwner = owner;
    m_provider = provider;
}

void TxSessionService::clearCarrierPlanContextProvider(QObject *owner)
{
    if (owner && (!m_providerOwner || m_providerOwner != owner))
        return;
    m_providerOwner.clear();
    m_provider = nullptr;
}

void TxSessionService::setUpdatesSuspended(bool suspended)
{
    if (suspended == m_updatesSuspended)
        return;
    m_updatesSuspended = suspended;
    if (suspended)
        m_runtime->deactivate();
    else
        schedulePendingRefresh();
}

bool TxSessionService::mscanRunning() const
{
    return m_carrierPlan == CarrierPlanKind::MScan && m_hasAppliedRequest
           && m_appliedRequest.carrier.kind == CarrierPlanKind::MScan && isSweepPipeline(m_appliedPipeline);
}

bool TxSessionService::canRefresh() const
{
    return !m_updatesSuspended && !m_capabilitiesChanging && m_capabilitiesReady
           && DeviceManager::currentDeviceCapabilities().usable();
}

void TxSessionService::schedulePendingRefresh()
{
    if (m_refreshScheduled || !canRefresh())
        return;
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, &TxSessionService::processPendingRefresh);
}

void TxSessionService::processPendingRefresh()
{
    m_refreshScheduled = false;
    if (!m_refreshRequested || !canRefresh())
        return;
    const bool force = m_sweepExecutionRequested;
    m_sweepExecutionRequested = false;
    m_refreshRequested = false;
    update(force);
    if (m_refreshRequested)
        schedulePendingRefresh();
}

void TxSessionService::update(bool force)
{
    // The user's action is served from the request built now on: its refusal is told
    // again. A request that went out before it (a put-back whose retry is under way) ends
    // under the action told already.
    if (std::exchange(m_userActed, false)) {
        m_refusalTold = false;
        endKeptStream(); // the edit goes with the owed off: one writer
    }
    // RF reads On while the instrument refuses to switch it off; the user still wants it off.
    m_orchestrator->setRfEnabled(switchedOn("RF") && !m_rfOffRefused);
    m_orchestrator->setModEnabled(switchedOn("Mod"));
    m_orchestrator->setCarrierPlan(m_carrierPlan);
    IBusiness *business = selectedBusiness();
    m_orchestrator->setSelectedBusinessName(business ? business->name() : QString());
    m_orchestrator->setBasebandProvider(business ? business->providerKind() : BasebandProviderKind::None);
    m_orchestrator->setBasebandProviderCapabilities(business ? business->providerCapabilities()
                                                             : BasebandProviderCapabilities());
    m_orchestrator->setProviderDebugName(business ? business->providerDebugName() : QString());
    m_orchestrator->resolve();

    QString refusal;
    const TxApplyRequest request = buildRequest(m_orchestrator->currentPipeline(), business, &refusal);
    if (!refusal.isEmpty() && TxPipelineRuntime::canManageRequest(request)) {
        // Nothing the provider could play goes to the instrument: the page goes Off and
        // says why, once.
        qWarning("%s Provider \"%s\" cannot play: %s", SessionTag, qUtf8Printable(request.provider.providerDebugName),
                 qUtf8Printable(refusal));
        if (refusal != m_unplayableShown) {
            m_unplayableShown = refusal;
            switchOutputOff(request, business, refusal);
        }
        return;
    }
    m_unplayableShown.clear();
    // A refused request goes out again only by the tracker's steps: its one retry once the
    // delay is over, or new tries after the user's click or the instrument's pause. A
    // refresh asking for the same settings meanwhile sends nothing: sent, it would be one
    // try more, or the retry before its time and the timer's after it.
    const ApplyTracker::State state = m_tracker.state();
    if (!m_bridged && (state == ApplyTracker::State::Retried || state == ApplyTracker::State::Refused)
        && TxPipelineRuntime::canManageRequest(request) && sameSettings(request, m_handedRequest)) {
        qWarning("%s %s held back: refused, %s", SessionTag, toString(request.pipeline),
                 state == ApplyTracker::State::Retried ? "its retry waits for the delay" : "told");
        m_runtime->markDesiredStateCurrent();
        return;
    }
    // The one retry of a refused playback goes out once, with its waveform (made again when
    // it was released): the settings alone, or the same again while the retry is under way,
    // would send the refused steps once more.
    const TxApplyRequest &handed = m_handedRequest;
    const bool retry = !m_bridged && m_tracker.retrying() && isPlaybackPipeline(request.pipeline)
                       && request.pipeline == handed.pipeline && request.common == handed.common
                       && request.carrier == handed.carrier
                       && request.provider.providerDebugName == handed.provider.providerDebugName
                       && (!request.provider.payloadReady || sameSettings(request, handed));
    if (retry && (!request.provider.payloadReady || m_retryOut)) {
        qWarning("%s Retry of %s is under way or waits for its waveform", SessionTag, toString(request.pipeline));
        m_runtime->markDesiredStateCurrent(); // so the retry's own end still counts
        return;
    }
    m_retryOut = retry;
    const bool forced = force && request.common.triggerCount == 1
                        && (request.pipeline == TxPipelineKind::SweepCw
                            || request.pipeline == TxPipelineKind::SweepPlayback);
    route(request, business, forced);
}

bool TxSessionService::outputMayBeOn() const
{
    // An off under way, owed or refused leaves the carrier counted on until it is taken.
    if (m_carrierOn || m_rfOffRefused)
        return true;
    const ApplyTracker::State state = m_tracker.state();
    const bool unsettled = state == ApplyTracker::State::InFlight || state == ApplyTracker::State::Owed;
    return (unsettled && m_handedRequest.pipeline != TxPipelineKind::Mute)
           || (m_runtime->isApplyInFlight() && m_orchestrator->currentPipeline() != TxPipelineKind::Mute);
}

bool TxSessionService::fillCarrier(TxCarrierPlanContext *carrier, const CurrentDeviceCapabilitySnapshot &snapshot) const
{
    switch (m_carrierPlan) {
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
        return m_providerOwner && m_provider && m_provider(carrier);
    }
}

TxApplyRequest TxSessionService::buildRequest(TxPipelineKind pipeline, IBusiness *business, QString *refusal) const
{
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    TxApplyRequest request;
    request.uid = snapshot.deviceUid;
    request.capabilityRevision = snapshot.capabilityRevision;
    request.pipeline = pipeline;
    request.common = currentTxCommonSettings();

    if (!fillCarrier(&request.carrier, snapshot)) {
        request.carrier.kind = m_carrierPlan;
        if (m_carrierPlan != CarrierPlanKind::Fixed)
            qWarning("%s Carrier context is incomplete for %s", SessionTag, toString(m_carrierPlan));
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

// RF off while a stream plays leaves its business sending until the instrument takes the
// off: refused, the off leaves the stream on the air (the driver starts it again), and its
// samples go on. Only for the stream the window shows applied and its page On.
bool TxSessionService::keepStreamUntilOff(const TxApplyRequest &request)
{
    IBusiness *active = BusinessManager::activedBusiness();
    const bool playing = active && active == m_bridgeTarget
                         && (active == m_streamUntilOff
                             || (m_bridged && m_hasAppliedRequest && isStreamPipeline(m_appliedPipeline)));
    const Panel *panel = playing ? active->existingControlPanel() : nullptr;
    const bool keep = request.pipeline == TxPipelineKind::Mute && panel && panel->isBtnEnabledChecked();
    m_streamUntilOff = keep ? active : nullptr;
    return keep;
}

void TxSessionService::endKeptStream()
{
    const QPointer<IBusiness> kept = std::exchange(m_streamUntilOff, nullptr);
    if (kept && BusinessManager::activedBusiness() == kept)
        deactivateActiveBusiness();
}

void TxSessionService::deactivateActiveBusiness()
{
    IBusiness *active = BusinessManager::activedBusiness();
    if (!active)
        return;
    qWarning("%s Exit pipeline: %s  LegacyTarget:\"%s\"", SessionTag, toString(m_appliedPipeline),
             qUtf8Printable(active->name()));
    active->setActive(false);
}

void TxSessionService::route(const TxApplyRequest &request, IBusiness *business, bool forced)
{
    const bool changed = !m_hasAppliedRequest || request != m_appliedRequest;
    if (!TxPipelineRuntime::canManageRequest(request)) {
        routeLegacy(request, business, changed);
        return;
    }
    m_legacyDelayed = false;
    if (!keepStreamUntilOff(request))
        deactivateActiveBusiness();
    if (request.pipeline != m_appliedPipeline || !m_runtime->isActive())
        qWarning("%s Enter pipeline: %s  (core-managed)", SessionTag, toString(request.pipeline));
    // The runtime reports only the newest request's end; nothing a business was carrying
    // out counts any more. The same settings owed or refused once keep their tries.
    if (m_bridged || m_tracker.newest() == 0) {
        const ApplyTracker::State state = m_tracker.state();
        const bool again = m_bridged && sameSettings(request, m_handedRequest)
                           && (state == ApplyTracker::State::Owed || state == ApplyTracker::State::Retried);
        m_bridged = false;
        m_handedRequest = request;
        again ? m_tracker.handAgain() : m_tracker.hand();
    }
    // Published when the runtime reports success.
    m_runtime->requestApply(request, forced);
}

void TxSessionService::routeLegacy(const TxApplyRequest &request, IBusiness *business, bool changed)
{
    const TxPipelineKind pipeline = request.pipeline;
    if (TxPipelineRuntime::isCoreManaged(pipeline))
        qWarning("%s Runtime cannot manage pipeline %s with current request, fallback to legacy path", SessionTag,
                 toString(pipeline));

    IBusiness *target = nullptr;
    if (pipeline == TxPipelineKind::Mute)
        target = BusinessManager::muteBusiness();
    else if (pipeline == TxPipelineKind::FixedCw || pipeline == TxPipelineKind::SweepCw)
        target = BusinessManager::continuesWaveBusiness();
    else if (isPlaybackPipeline(pipeline) || isStreamPipeline(pipeline))
        target = business;
    if (!target) {
        qWarning("%s No legacy target for pipeline %s, fallback to Mute (core-managed)", SessionTag, toString(pipeline));
        TxApplyRequest mute = request;
        mute.pipeline = TxPipelineKind::Mute;
        route(mute, business, false);
        return;
    }

    const bool bridged = isStreamPipeline(pipeline) || (isPlaybackPipeline(pipeline) && !request.provider.coreExecutable);
    const bool targetActive = BusinessManager::activedBusiness() == target;
    // A business that tells how each request went (CW and Mute too) is handed it by number
    // and has it recorded as applied once it succeeded, through the apply tracker.
    const bool reports = target->reportsBridgedApply();
    const bool handed = bridged || reports;
    const bool underWay = reports && targetActive && m_bridged && m_bridgeTarget == target
                          && m_tracker.state() == ApplyTracker::State::InFlight && request == m_handedRequest;
    if (bridged && targetActive) {
        if (changed && !underWay)
            handToBusiness(target, request);
        if (!reports)
            publishApplied(request);
        return;
    }
    if (underWay || (pipeline == m_appliedPipeline && targetActive && !changed)) {
        return;
    }

    if (m_runtime->isActive())
        m_runtime->deactivate();
    if (m_runtime->isApplyInFlight()) {
        // Two writers must not configure the device at once.
        m_legacyDelayed = true;
        qWarning("%s Delay legacy pipeline %s until the serialized core apply is idle", SessionTag, toString(pipeline));
        return;
    }

    m_legacyDelayed = false;
    deactivateActiveBusiness();
    qWarning("%s Enter pipeline: %s  LegacyTarget:\"%s\"", SessionTag, toString(pipeline), qUtf8Printable(target->name()));
    if (handed)
        handToBusiness(target, request);
    target->setActive(true);
    if (!reports)
        publishApplied(request);
}

void TxSessionService::handToBusiness(IBusiness *target, const TxApplyRequest &request)
{
    if (m_bridgeTarget != target) {
        if (m_bridgeTarget)
            disconnect(m_bridgeTarget, &IBusiness::bridgedApplyEnded, this, nullptr);
        m_bridgeTarget = target;
        connect(target, &IBusiness::bridgedApplyEnded, this,
                [this, target](quint64 number, ApplyStatus status, const QString &error, CarrierOutcome carrier) {
                    if (target == m_bridgeTarget)
                        onBridgedApplyEnded(number, status, error, carrier);
                });
    }
    // The owed or refused-once request going again keeps its tries; a newer edit starts anew.
    const ApplyTracker::State state = m_tracker.state();
    const bool again = m_bridged && request == m_handedRequest
                       && (state == ApplyTracker::State::Owed || state == ApplyTracker::State::Retried);
    m_bridged = true;
    m_handedRequest = request;
    if (!again)
        m_refusalTold = false; // a stream started or edited anew is told of its own refusal
    const quint64 number = again ? m_tracker.handAgain() : m_tracker.hand();
    target->handBridgedApplyRequest(number, request);
}

// The business carries a bridged request out on its own thread, and its own
// reconfigurations too, and names the request each configuration read. Only the newest
// request's end counts (the tracker's rule): an older one's success is not the newer
// one's, and its failure is overtaken by it.
void TxSessionService::onBridgedApplyEnded(quint64 number, ApplyStatus status, const QString &error,
                                           CarrierOutcome carrier)
{
    if (!m_bridged || BusinessManager::activedBusiness() != m_bridgeTarget)
        return;
    noteEnd(status);
    const ApplyTracker::Step step = m_tracker.report(number, status);
    if (step == ApplyTracker::Step::Ignore) {
        qWarning("%s End of an older bridged request (%llu, newest %llu) is not recorded", SessionTag, number,
                 m_tracker.newest());
        return;
    }
    m_carrierOutcome = carrier;
    takeStep(step, m_handedRequest, error);
}

void TxSessionService::takeStep(ApplyTracker::Step step, const TxApplyRequest &request, const QString &error)
{
    if ((step == ApplyTracker::Step::RetryLater || step == ApplyTracker::Step::TellRefusal)
        && m_carrierOutcome == CarrierOutcome::Taken)
        holdTakenCarrier(request);
    switch (step) {
    case ApplyTracker::Step::Ignore:
        return;
    case ApplyTracker::Step::Record:
        m_putBackAfter = 0;
        m_outputStopped = false;
        if (m_bridged)
            publishApplied(request);
        return;
    case ApplyTracker::Step::Lost:
        m_putBackAfter = 0;
        qWarning("%s Apply of %s ended with the link lost: %s", SessionTag, toString(request.pipeline),
                 qUtf8Printable(error));
        return;
    case ApplyTracker::Step::HandWhenAnswering:
        // The hardware state is unknown: nothing counts as applied until it answers.
        qWarning("%s Apply of %s not answered; owed until the instrument answers: %s", SessionTag,
                 toString(request.pipeline), qUtf8Printable(error));
        if (m_bridged)
            m_hasAppliedRequest = false;
        return;
    case ApplyTracker::Step::RetryLater: {
        qWarning("%s Apply of %s refused; trying again in %d ms: %s", SessionTag, toString(request.pipeline),
                 s_refusedApplyRetryDelayMs, qUtf8Printable(error));
        if (m_bridged)
            m_hasAppliedRequest = false;
        const quint64 number = m_tracker.newest();
        QTimer::singleShot(s_refusedApplyRetryDelayMs, this, [this, number] {
            if (m_tracker.newest() != number || m_tracker.state() != ApplyTracker::State::Retried)
                return;
            if (!m_bridged)
                m_tracker.handAgain();
            oweRefresh();
        });
        return;
    }
    case ApplyTracker::Step::TellRefusal: {
        qWarning("%s Apply of %s refused again by an answering instrument: %s", SessionTag, toString(request.pipeline),
                 qUtf8Printable(error));
        // One message per action of the user's: what the session does after it (the
        // output put back as the instrument holds it) is not told again, also where the
        // put-back follows later (a business's page going Off once it stopped). Only that
        // put-back's own tries: a newer request's refusal is told.
        const quint64 toldBefore = std::exchange(m_putBackAfter, 0);
        const bool putBacksOwn = toldBefore != 0 && m_tracker.firstTry() == toldBefore + 1;
        if (std::exchange(m_refusalTold, true) || putBacksOwn) {
            // Not told, but the window still reads what the instrument holds.
            if (std::exchange(m_outputStopped, false))
                showNothingRuns();
            return;
        }
        if (m_carrierOutcome == CarrierOutcome::Refused && !m_outputStopped && restoreRefusedCarrier(request, error))
            return;
        // CW and Mute, carried out by their businesses, are told as the core pipeline's.
        if (!m_bridged || isDeviceModePipeline(request.pipeline)) {
            switchOutputOff(request, selectedBusiness(), error);
        } else if (IBusiness *target = m_bridgeTarget.data()) {
            m_hasAppliedRequest = false;
            // The business stops and its page goes Off: MOD, and RF where it was off
            // before, read what the instrument then holds.
            const bool carrierOn = m_carrierOn;
            showSwitch("Mod", false);
            if (!carrierOn)
                showSwitch("RF", false);
            m_putBackAfter = m_tracker.newest();
            m_outputStopped = false; // its text says RF is off where nothing runs
            target->bridgedApplyRefused(error, carrierOn);
        }
        return;
    }
    }
}

// A request not answered is owed: the first poll that finds the instrument answering
// hands it again, whether or not the bar showed the hang, however often it hangs.
void TxSessionService::onDevicePolled()
{
    if (m_tracker.state() != ApplyTracker::State::Owed)
        return;
    if (m_bridged) {
        IBusiness *target = m_bridgeTarget.data();
        if (!target || BusinessManager::activedBusiness() != target) {
            m_tracker.reset(); // the window left that business: nothing of it is owed
            return;
        }
    }
    if (!DeviceManager::currentDeviceResponding())
        return;
    if (!m_bridged)
        m_tracker.handAgain();
    oweRefresh();
}

// A core apply that failed for the newest request: the tracker decides (owed while the
// instrument does not answer, one retry after a refusal, then the output goes Off with
// one message, never On with nothing started).
void TxSessionService::onCoreApplyFailed(const TxApplyRequest &request)
{
    if (m_bridged)
        return;
    ApplyStatus status = m_runtime->lastApplyStatus();
    if (!DeviceManager::currentDeviceIsOpen())
        status = ApplyStatus::LinkLost;
    else if (status == ApplyStatus::Refused && !DeviceManager::currentDeviceResponding())
        status = ApplyStatus::NoAnswer; // a call cut short by a known hang refused nothing
    // Other settings are a new request with tries of its own; the same ones tried again (its
    // waveform made again included) keep theirs.
    if (!sameSettings(request, m_handedRequest)) {
        m_handedRequest = request;
        m_tracker.hand();
    }
    m_carrierOutcome = m_runtime->lastApplyCarrier();
    noteEnd(status);
    takeStep(m_tracker.report(m_tracker.newest(), status), request, m_runtime->lastApplyError());
}

// Whatever request it was: after this end the instrument runs no output, and the window
// comes to say so when the refusal is told. News only while the window holds an output on:
// once it reads that nothing runs, a later end saying so (the RF off that follows, refused
// too) is none, and a newer refusal is told as what it is.
void TxSessionService::noteEnd(ApplyStatus status)
{
    if (status != ApplyStatus::RefusedOutputStopped || !m_carrierOn)
        return;
    m_outputStopped = true;
    m_carrierOn = false;
}

// The instrument refused the carrier and kept its own: the window comes back to it (no
// edit, so nothing goes out again) with one message naming the value refused. False when
// the refused request asked for the carrier the instrument holds, or that is not known.
bool TxSessionService::restoreRefusedCarrier(const TxApplyRequest &request, const QString &reason)
{
    if (!m_heldCarrier.known)
        return false;
    const double center = m_heldCarrier.center;
    const double level = m_heldCarrier.level;
    const bool frequencyRefused = request.common.center != center;
    const bool levelRefused = request.common.level != level;
    if (!frequencyRefused && !levelRefused)
        return false;
    const auto dbm = [](double value) { return tr("%1 dBm").arg(value); };
    QString text;
    if (frequencyRefused && levelRefused)
        text = tr("The instrument refused the frequency %1 and the level %2; it keeps %3 and %4: %5")
                       .arg(Utils::normalizeFrequency(request.common.center), dbm(request.common.level),
                            Utils::normalizeFrequency(center), dbm(level), reason);
    else if (frequencyRefused)
        text = tr("The instrument refused the frequency %1; it keeps %2: %3")
                       .arg(Utils::normalizeFrequency(request.common.center), Utils::normalizeFrequency(center),
                            reason);
    else
        text = tr("The instrument refused the level %1; it keeps %2: %3")
                       .arg(dbm(request.common.level), dbm(level), reason);
    qWarning("%s Carrier refused for %s; back to center=%.0f level=%.2f", SessionTag, toString(request.pipeline), center,
             level);
    CommonDeviceProfile::restoreCarrier(center, level);
    IBusiness *business = selectedBusiness();
    IBusiness *teller = isPlaybackPipeline(request.pipeline) && business ? business
                        : request.pipeline == TxPipelineKind::Mute    ? BusinessManager::muteBusiness()
                                                                        : BusinessManager::continuesWaveBusiness();
    if (teller)
        emit teller->errorOccored(text);
    return true;
}

// Refused after its carrier went in, a configuration leaves the instrument with that
// carrier under the output it held before: the next carrier refusal comes back to it, and
// the RMS tile shows that output at it. Whichever pipeline or business carried it out.
void TxSessionService::holdTakenCarrier(const TxApplyRequest &request)
{
    m_heldCarrier = {true, request.common.center, request.common.level};
    if (!m_carrierOn)
        return;
    TxApplyRequest held = m_appliedRequest;
    held.common.center = request.common.center;
    held.common.level = request.common.level;
    qWarning("%s %s refused after its carrier went in: held center=%.0f level=%.2f", SessionTag,
             toString(request.pipeline), request.common.center, request.common.level);
    publishRmsDisplay(rmsDisplayFor(held));
}

// After a refusal the window shows what the instrument holds, and the one message says
// what is on and what is off. A refused modulated output turns its page and MOD off; RF
// stays on (the carrier alone) only where the instrument held it on before, else it goes
// off too, so that no carrier the window does not show is left on the air.
void TxSessionService::switchOutputOff(const TxApplyRequest &request, IBusiness *business, const QString &reason)
{
    const bool modulated = (isPlaybackPipeline(request.pipeline) || isStreamPipeline(request.pipeline)) && business;
    const bool carrierOn = m_carrierOn;
    qWarning("%s Output refused: %s (carrier before: %s): %s", SessionTag, toString(request.pipeline),
             carrierOn ? "on" : "off", qUtf8Printable(reason));
    IBusiness *teller = business;
    // A refused record that leaves RF as it was (an off while off, an on while on) still
    // says which it is.
    QString text = carrierOn ? tr("RF stays on; the instrument did not take the output settings: %1")
                             : tr("RF stays off; the instrument did not take the output settings: %1");
    const QScopedValueRollback<bool> showing(m_showingRefusal, true);
    if (std::exchange(m_outputStopped, false)) {
        // Nothing runs any more. A refused off is not sent again (its record was tried
        // twice); an output refused on goes off, its page too, and the instrument is
        // brought to it.
        showNothingRuns();
        text = tr("The output stopped; RF and modulation are off: %1");
        if (request.pipeline == TxPipelineKind::Mute) {
            teller = BusinessManager::muteBusiness();
        } else {
            switchPageOff(business);
            if (!modulated)
                teller = BusinessManager::continuesWaveBusiness();
            oweRefresh();
        }
    } else if (modulated) {
        switchPageOff(business);
        showSwitch("Mod", false);
        if (carrierOn) {
            text = tr("Modulation was switched off; RF stays on, unmodulated: %1");
        } else {
            showSwitch("RF", false);
            text = tr("The output could not be switched on; RF and modulation are off: %1");
        }
        // The instrument is brought to what the window shows: the carrier alone, or off.
        oweRefresh();
    } else if (request.pipeline == TxPipelineKind::Mute) {
        teller = BusinessManager::muteBusiness();
        if (carrierOn) {
            // RF reads what the instrument holds; the user's off is owed, not sent again at
            // once (tries come with the next pause's end or the next edit).
            m_rfOffRefused = true;
            showSwitch("RF", true);
            text = tr("RF could not be switched off; the output is still on: %1");
        }
    } else {
        teller = BusinessManager::continuesWaveBusiness();
        if (!carrierOn && switchedOn("RF")) {
            // RF reads what the instrument holds, as a click would leave it: no later edit
            // turns the output on until the user switches RF on again.
            showSwitch("RF", false);
            oweRefresh();
            text = tr("RF could not be switched on; the output is off: %1");
        }
    }
    if (!teller)
        return;
    emit teller->errorOccored(text.arg(reason));
}

void TxSessionService::switchPageOff(IBusiness *business)
{
    Panel *panel = business ? business->existingControlPanel() : nullptr;
    if (panel && panel->isBtnEnabledChecked())
        panel->triggerBtnEnabledChecked(false);
}

// No output runs under the switch the instrument keeps: RF and MOD read off, no RMS.
void TxSessionService::showNothingRuns()
{
    endKeptStream();
    m_rfOffRefused = false;
    showSwitch("Mod", false);
    showSwitch("RF", false);
    publishRmsDisplay(TxRmsPowerDisplay());
}

void TxSessionService::publishApplied(const TxApplyRequest &request)
{
    m_heldCarrier = {true, request.common.center, request.common.level};
    if (m_rfOffRefused && request.pipeline == TxPipelineKind::Mute) {
        m_rfOffRefused = false; // the owed off was taken at last
        showSwitch("RF", false);
    }
    if (request.pipeline == TxPipelineKind::Mute)
        endKeptStream(); // the off was taken
    m_appliedPipeline = request.pipeline;
    m_appliedRequest = request;
    m_hasAppliedRequest = true;
    // A playback still waiting for its waveform switched nothing.
    if (request.pipeline == TxPipelineKind::Mute)
        m_carrierOn = false;
    else if (!isPlaybackPipeline(request.pipeline) || request.provider.payloadReady)
        m_carrierOn = true;
    MScanTableService *mscan = MScanTableService::instance();
    if (isSweepPipeline(request.pipeline) && request.carrier.kind == CarrierPlanKind::MScan && mscan) {
        const MScanResult recorded = mscan->recordApplied(request.carrier, request.uid, request.capabilityRevision);
        if (!recorded)
            qWarning("%s Failed to record Applied MScan: %s", SessionTag, qUtf8Printable(recorded.message));
    }
    publishRmsDisplay(rmsDisplayFor(request));
    emit appliedStateChanged();
}

void TxSessionService::publishRmsDisplay(const TxRmsPowerDisplay &display)
{
    if (m_rmsDisplayPublished && display == m_lastRmsDisplay)
        return;
    m_rmsDisplayPublished = true;
    m_lastRmsDisplay = display;
    emit rmsPowerDisplayChanged(display);
}

void TxSessionService::onPayloadMaterializationRequired(const TxApplyRequest &request)
{
    m_retryOut = false; // the retry went nowhere: it goes out with the waveform made again
    const QString wanted = request.provider.providerDebugName;
    auto *playback = qobject_cast<IPlaybackBusiness *>(selectedBusiness());
    if (playback && playback->providerDebugName() == wanted) {
        qWarning("%s Regenerate released playback payload: provider=\"%s\" payloadId=%llu", SessionTag,
                 qUtf8Printable(wanted), request.provider.payload.identity());
        playback->requestGenerateData();
        return;
    }
    const QString current = selectedBusiness() ? selectedBusiness()->providerDebugName() : QStringLiteral("<none>");
    qWarning("%s Drop payload materialization request for stale provider \"%s\"; current=\"%s\"", SessionTag,
             qUtf8Printable(wanted), qUtf8Printable(current));
}

// An instrument that answers again gets what the window shows: an apply that failed while
// it hung left the hardware state unknown and was not recorded as applied, so the request
// runs again; one it already holds is not sent again.
void TxSessionService::onDeviceRespondingChanged()
{
    // The state itself: a change told late must not count as the current one.
    if (!DeviceManager::currentDeviceResponding())
        return;
    qWarning("%s Device answers again: applying the current request", SessionTag);
    // An off it refused is tried again, with tries of its own (and no second message).
    if (m_rfOffRefused && !m_bridged && m_tracker.state() == ApplyTracker::State::Refused)
        m_tracker.hand();
    oweRefresh();
}

void TxSessionService::onCapabilitiesAboutToChange()
{
    m_capabilitiesChanging = true;
    m_capabilitiesReady = false;
    m_runtime->deactivate();
    m_appliedPipeline = TxPipelineKind::Invalid;
    m_carrierOn = false;
    m_appliedRequest = TxApplyRequest();
    m_hasAppliedRequest = false;
    m_heldCarrier = HeldCarrier();
    m_tracker.reset();
    m_bridged = false;
    m_streamUntilOff = nullptr;
    // Another instrument, or this one found again: RF reads off as the user wanted it.
    if (std::exchange(m_rfOffRefused, false))
        showSwitch("RF", false);
    publishRmsDisplay(TxRmsPowerDisplay());
    emit appliedStateChanged();
}

void TxSessionService::onCapabilitiesReady(const CurrentDeviceCapabilitySnapshot &snapshot)
{
    m_capabilitiesReady = snapshot.usable()
                          && snapshot.capabilityRevision == DeviceManager::currentDeviceCapabilities().capabilityRevision;
    if (m_capabilitiesReady && !m_updatesSuspended)
        oweRefresh();
}

} // namespace Internal
} // namespace Core
