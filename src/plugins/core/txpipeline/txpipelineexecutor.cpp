/*
 * Carries out an apply request on the current device and reports what the device took.
 * requestApply validates the request, adjusts it to the enabled features, tries to send the clock
 * output alone, and otherwise runs the function for the pipeline kind. Those functions work from
 * m_request and publish the read-back through two signals. Playback has two phases, the second
 * needing a waveform that is downloaded or already resident. m_appliedWhole and m_accountAfter
 * record the last successful apply and the account after it, against which the clock shortcut is
 * measured.
 */
#include "txpipelineexecutor.h"

#include "../devicemanager/devicemanager.h"
#include "devicefeatureids.h"

#include <QCoreApplication>
#include <QtDebug>

#include <cmath>
#include <iterator>
#include <vector>

namespace Core {

namespace {

constexpr char ExecutorTag[] = "[TxPipelineExecutor]";

// Returned by value: a constData pointer taken from it in a log call holds until the end of that
// statement, not beyond.
QByteArray text(Utils::Id id) { return id.name(); }
const char *onOff(bool on) { return on ? "ON" : "OFF"; }

// The first three points, "[i] f=.. l=.. t=..", then "..." when there are more.
QByteArray pointsSummary(const QVector<TxMScanPoint> &points)
{
    QStringList parts;
    for (int i = 0; i < points.size() && i < 3; ++i) {
        const TxMScanPoint &p = points.at(i);
        parts << QStringLiteral("[%1] f=%2 l=%3 t=%4")
                     .arg(i)
                     .arg(p.frequency, 0, 'f', 0)
                     .arg(p.level, 0, 'f', 1)
                     .arg(p.dwell, 0, 'f', 3);
    }
    if (points.size() > 3)
        parts << QStringLiteral("...");
    return parts.join(QStringLiteral(", ")).toUtf8();
}

// The device's enabled choice for a requested feature id.
Utils::Id chooseFeature(Utils::Id requested, Utils::Id fallback, const QList<const IDevice::FeatureSpec *> &specs)
{
    // Tried in turn are the requested id, the fallback and the first enabled choice; an invalid
    // request starts at the fallback. With nothing enabled the fallback is returned although the
    // list does not offer it.
    const Utils::Id wanted = requested.isValid() ? requested : fallback;
    const auto enabled = [&specs](Utils::Id id) {
        for (const IDevice::FeatureSpec *spec : specs) {
            if (spec && spec->id() == id && spec->enabled())
                return true;
        }
        return false;
    };
    if (enabled(wanted))
        return wanted;
    if (enabled(fallback))
        return fallback;
    for (const IDevice::FeatureSpec *spec : specs) {
        if (spec && spec->enabled())
            return spec->id();
    }
    return fallback;
}

// Names the sweep kinds one by one, so applySweepPlayback refuses a plan kind added later until it
// is handled there.
bool isSweepKind(CarrierPlanKind kind)
{
    return kind == CarrierPlanKind::FScan || kind == CarrierPlanKind::LScan || kind == CarrierPlanKind::MScan;
}

} // namespace

TxPipelineExecutor::TxPipelineExecutor(QObject *parent) : QObject(parent) {}

// These are the kinds requestApply has a case for, and the two lists must stay the same: a kind
// claimed here without a case there would fail with no message.
bool TxPipelineExecutor::isCoreManaged(TxPipelineKind kind)
{
    switch (kind) {
    case TxPipelineKind::Mute:
    case TxPipelineKind::FixedCw:
    case TxPipelineKind::SweepCw:
    case TxPipelineKind::FixedPlayback:
    case TxPipelineKind::SweepPlayback:
        return true;
    default:
        return false;
    }
}

bool TxPipelineExecutor::requestApply(const TxApplyRequest &request)
{
    // Cleared first, because the failure block at the end fills in only what is still empty and
    // would otherwise keep an error from an earlier apply.
    m_lastError.clear();
    m_deviceError.clear();
    m_lastFailureReason = TxApplyFailureReason::NoFailure;

    const QString rejection = validate(request);
    if (!rejection.isEmpty()) {
        // The device and m_request stay as they are, but the clock shortcut is shut until a full
        // apply sets the flag again.
        m_active = false;
        m_lastError = rejection;
        // The reason is told from the text validate returns, so its wording and these prefixes
        // must change together.
        const bool stale = rejection.startsWith(QLatin1String("Stale device UID"))
                           || rejection.startsWith(QLatin1String("Stale capability revision"))
                           || rejection == QLatin1String("No open device capability snapshot");
        m_lastFailureReason = stale ? TxApplyFailureReason::StaleDeviceRejected : TxApplyFailureReason::ApplyFailed;
        qWarning("%s Reject request for pipeline %s: %s", ExecutorTag, toString(request.pipeline), qUtf8Printable(rejection));
        return false;
    }

    // Validation saw the request as it came; from here on the adjusted copy is used.
    const TxApplyRequest next = normalized(request);
    if (next.common.rfPort != request.common.rfPort)
        qWarning("%s normalize rfPort from %s to %s for current device", ExecutorTag, text(request.common.rfPort).constData(),
                 text(next.common.rfPort).constData());
    // True means the shortcut dealt with the request, with ok holding the outcome. False means it
    // changed nothing and the full apply has to run.
    if (bool ok = false; applyClockOutputAlone(next, &ok))
        return ok;
    // Forgotten before the device is touched: after a failed apply there is no baseline, so the
    // next request runs in full even if it differs only by the clock output.
    m_appliedWhole.reset();
    m_request = next;
    m_active = true;

    const TxCommonSettings &c = m_request.common;
    qWarning("%s requestApply  uid=%llu capabilityRevision=%llu  pipeline=%s  carrier=%s  provider=%s  "
             "payloadWords=%d  center=%.0f  level=%.1f  refClk=%.0f refClkSrc=%s  loMode=%s  trigSrc=%s  "
             "trigAction=%s  trigEdge=%s  trigCnt=%d  trigOutSrc=%s  trigOutAction=%s  trigOutEdge=%s  "
             "trigOutState=%s  sysClkOut=%s  mscanPoints=%d",
             ExecutorTag, static_cast<unsigned long long>(m_request.uid),
             static_cast<unsigned long long>(m_request.capabilityRevision), toString(m_request.pipeline),
             toString(m_request.carrier.kind), toString(m_request.provider.providerKind),
             m_request.provider.payload.size(), c.center, c.level, c.refClockFrequency,
             text(c.refClockSource).constData(), text(c.loMode).constData(), text(c.triggerSource).constData(),
             text(c.triggerAction).constData(), text(c.triggerEdge).constData(), c.triggerCount,
             text(c.triggerOutSource).constData(), text(c.triggerOutAction).constData(),
             text(c.triggerOutEdge).constData(), onOff(c.triggerOutState), onOff(c.systemClockOut),
             m_request.carrier.points.size());

    // The apply functions leave the device's message in m_deviceError and their own in
    // m_lastError; the failure block below brings the two together.
    bool ok = false;
    switch (m_request.pipeline) {
    case TxPipelineKind::Mute:
        ok = applyCarrierOnly("Mute", FeatureIds::ModeMute);
        break;
    case TxPipelineKind::FixedCw:
        ok = applyCarrierOnly("FixedCw", FeatureIds::ModeContinuesWave);
        break;
    case TxPipelineKind::SweepCw:
        ok = applySweepCw();
        break;
    case TxPipelineKind::FixedPlayback:
        ok = applyFixedPlayback();
        break;
    case TxPipelineKind::SweepPlayback:
        ok = applySweepPlayback();
        break;
    default:
        break;
    }
    if (ok) {
        // The request as sent is kept, not m_request, which by now may hold read-back values. If
        // -30.0 was asked for and -29.9 came back, a next request with -30.0 still matches.
        m_appliedWhole = next;
        // Taken once the apply has ended, so it includes what the apply itself changed in the
        // account.
        if (IDevice *device = DeviceManager::currentDevice())
            m_accountAfter = device->outputAccount();
    }
    if (!ok) {
        // The device's own words, when it gave any; the session names the page that asked.
        if (m_lastError.isEmpty())
            m_lastError = m_deviceError;
        // A more telling reason set on the way, such as PayloadMaterializationRequired, is kept.
        if (m_lastFailureReason == TxApplyFailureReason::NoFailure)
            m_lastFailureReason = TxApplyFailureReason::ApplyFailed;
    }
    return ok;
}

// Makes no device call, so the output is left as it is. With the request and the baseline gone,
// the next apply runs in full.
void TxPipelineExecutor::deactivate()
{
    if (m_active)
        qWarning("%s Invalidate pipeline: %s", ExecutorTag, toString(m_request.pipeline));
    m_active = false;
    m_request = TxApplyRequest();
    m_appliedWhole.reset();
    m_lastError.clear();
    m_lastFailureReason = TxApplyFailureReason::NoFailure;
}

// Sends the clock output by itself when it is the sole difference from the last applied request,
// so the running output need not be configured again. The return value says whether the request
// was dealt with, and ok is written only when it was.
bool TxPipelineExecutor::applyClockOutputAlone(const TxApplyRequest &next, bool *ok)
{
    // An unchanged clock output also returns false, so the very same request sent again is applied
    // in full.
    if (!m_active || !m_appliedWhole || next.common.systemClockOut == m_appliedWhole->common.systemClockOut)
        return false;
    // The clock setting is made equal first, so that the comparison covers the remaining fields,
    // uid and revisions included. A level changed along with the clock fails it and takes the full
    // path.
    TxApplyRequest others = next;
    others.common.systemClockOut = m_appliedWhole->common.systemClockOut;
    IDevice *device = DeviceManager::currentDevice();
    if (!(others == *m_appliedWhole) || !device || !device->isOpen())
        return false;
    // The instrument still holds what the last apply left, but for the clock output (the
    // requests its parts are tagged with are named once that apply had ended).
    OutputAccount now = device->outputAccount();
    now.settings.systemClockOut = m_accountAfter.settings.systemClockOut;
    now.carrierRequest = m_accountAfter.carrierRequest;
    now.basebandRequest = m_accountAfter.basebandRequest;
    // A difference means the instrument's state has moved on since the last apply, and sending one
    // setting would leave the others out of step with the request.
    if (now != m_accountAfter)
        return false;
    qWarning("%s %s: the clock output alone goes (%s); the output plays on", ExecutorTag, toString(next.pipeline),
             onOff(next.common.systemClockOut));
    *ok = device->configureSystemClockOut(next.common.systemClockOut);
    if (!*ok) {
        // After a failure the baseline can no longer be relied on, so the next request is applied
        // in full.
        m_appliedWhole.reset();
        m_deviceError = QCoreApplication::translate("Core::TxPipelineExecutor",
                                                    "the instrument did not take the clock output");
        // Set here because requestApply returns straight after this call and skips its own failure
        // block.
        m_lastError = m_deviceError; // the session names the page that asked
        m_lastFailureReason = TxApplyFailureReason::ApplyFailed;
        return true;
    }
    // The request, the baseline and the account move on together. Switching the clock output on
    // and then off again can thus take this short path both times.
    m_request.common.systemClockOut = next.common.systemClockOut;
    m_appliedWhole->common.systemClockOut = next.common.systemClockOut;
    m_accountAfter = device->outputAccount();
    return true;
}

// Returns an empty string for a request that may go ahead, otherwise the reason. It changes
// nothing. The payload rules apply to the two playback kinds alone; the other kinds are done once
// the uid and revision match.
QString TxPipelineExecutor::validate(const TxApplyRequest &request) const
{
    IDevice *device = DeviceManager::currentDevice();
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    // The snapshot has to be open as well as the device, since the limits below are read from the
    // snapshot.
    if (!device || !device->isOpen() || !snapshot.open)
        return QStringLiteral("No open device capability snapshot");
    const DeviceCapabilities &caps = snapshot.capabilities;
    if (!caps.valid)
        return caps.message.isEmpty() ? QString::fromLatin1(CapabilityMessages::Unsupported) : caps.message;
    if (request.uid != snapshot.deviceUid)
        return QStringLiteral("Stale device UID: request=%1 current=%2").arg(request.uid).arg(snapshot.deviceUid);
    // The same device can come to another revision: a request made under revision 4 is turned away
    // once the snapshot says 5.
    if (request.capabilityRevision != snapshot.capabilityRevision)
        return QStringLiteral("Stale capability revision: request=%1 current=%2")
            .arg(request.capabilityRevision)
            .arg(snapshot.capabilityRevision);
    if (request.pipeline != TxPipelineKind::FixedPlayback && request.pipeline != TxPipelineKind::SweepPlayback)
        return {};

    const TxProviderExecutionContext &provider = request.provider;
    // A rate of 0 passes this test and is refused further down if there is a payload to play.
    if (provider.sampleRate > 0 && !caps.playback.sampleRates.contains(provider.sampleRate))
        return QStringLiteral("Playback sample rate is unsupported: %1 S/s").arg(provider.sampleRate, 0, 'f', 3);
    // Having no waveform yet is allowed: the apply then configures the device and waits for one.
    if (!provider.payloadReady && provider.payload.wordCount() == 0)
        return {};
    const qint32 words = qint32(provider.payload.wordCount());
    if (!(provider.sampleRate > 0) || words < 1 || words % 2 != 0)
        return QStringLiteral("Playback payload or sample rate is invalid");
    // A word is 16 bits wide, so 1000 words take 2000 bytes.
    const quint64 bytes = quint64(words) * 2;
    // Testing for 0 first also keeps the modulo from dividing by zero.
    if (caps.playback.alignmentBytes == 0 || bytes % caps.playback.alignmentBytes != 0)
        return QStringLiteral("Playback payload is not complex-sample aligned");
    if (bytes > caps.playback.maxPayloadBytes)
        return QStringLiteral("Playback payload exceeds device capacity: %1 > %2 bytes")
            .arg(bytes)
            .arg(caps.playback.maxPayloadBytes);
    return {};
}

// Only the trigger source and the RF port are swapped for enabled choices; the other ids go on as
// given. The argument stays unchanged, which lets requestApply log a replaced port.
TxApplyRequest TxPipelineExecutor::normalized(const TxApplyRequest &request) const
{
    TxApplyRequest result = request;
    IDevice *device = DeviceManager::currentDevice();
    if (!device || !device->isOpen())
        return result;
    result.common.triggerSource = chooseFeature(request.common.triggerSource, FeatureIds::TriggerSourceBus,
                                                device->triggerSourceSpecs());
    result.common.rfPort = chooseFeature(request.common.rfPort, FeatureIds::RfPortStandard, device->rfPortSpecs());
    return result;
}

// Reads m_request, so it must run after requestApply has stored the adjusted request. The callers
// add the mode.
IDevice::Profile TxPipelineExecutor::filledProfile() const
{
    return deviceProfileOf(m_request.common);
}

// The apply functions fetch the device afresh and hold the pointer in a local. They ask before
// doing anything else, so a null return ends them with the instrument untouched.
IDevice *TxPipelineExecutor::openDevice(const char *pipeline) const
{
    IDevice *device = DeviceManager::currentDevice();
    if (device && device->isOpen())
        return device;
    qWarning("%s %s: no open device", ExecutorTag, pipeline);
    return nullptr;
}

void TxPipelineExecutor::publishProfile(const IDevice::Profile &profile)
{
    // Only the level is taken over from the read-back; the other common settings in m_request stay
    // as requested.
    m_request.common.level = profile.level;
    emit deviceConfigurationDone(profile, QString());
}

// Serves Mute and FixedCw, which differ in the mode alone. One configuration call does all the
// work, with no sweep or waveform to follow.
bool TxPipelineExecutor::applyCarrierOnly(const char *pipeline, Utils::Id mode)
{
    IDevice *device = openDevice(pipeline);
    if (!device)
        return false;
    IDevice::Profile profile = filledProfile();
    profile.mode = mode;
    IDevice::Profile out;
    QString error;
    if (!device->configuration(profile, &out, &error)) {
        qWarning("%s %s failed: %s", ExecutorTag, pipeline, qUtf8Printable(error));
        m_deviceError = error;
        return false;
    }
    qWarning("%s %s configured: center=%.0f level=%.1f", ExecutorTag, pipeline, out.center, out.level);
    // The read-back is published, not the profile that was sent, so listeners see the values the
    // device reported.
    publishProfile(out);
    return true;
}

// Works in two steps: the base settings go first, and their read-back then supplies the sweep with
// its repeat count and with the level or centre that holds still.
bool TxPipelineExecutor::applySweepCw()
{
    IDevice *device = openDevice("SweepCw");
    if (!device)
        return false;
    IDevice::Profile profile = filledProfile();
    // Not CW: a CW start and trigger before the sweep's own would run the output twice.
    profile.mode = FeatureIds::ModeSweep;
    IDevice::Profile out;
    QString error;
    if (!device->configuration(profile, &out, &error)) {
        qWarning("%s SweepCw base configuration failed: %s", ExecutorTag, qUtf8Printable(error));
        m_deviceError = error;
        return false;
    }
    if (!startSweep(device, out, &error))
        return false;
    // Asked for after the start, so that the answer describes the sweep now set up in the device.
    publishSweepWriteback(device, out);
    return true;
}

// Configures the CW sweep of the request's carrier from the read-back profile.
bool TxPipelineExecutor::startSweep(IDevice *device, const IDevice::Profile &readBack, QString *error)
{
    const TxCarrierPlanContext &carrier = m_request.carrier;
    int result = 0;
    // FScan takes its fixed level and LScan its fixed centre from the read-back profile; MScan has
    // both in its points.
    switch (carrier.kind) {
    case CarrierPlanKind::FScan:
        result = device->configureFrequencySweep(carrier.startFrequency, carrier.stopFrequency, carrier.frequencyStep,
                                                 readBack.level, carrier.dwellTime, readBack.triggerCount, error);
        qWarning("%s FScan requested: freq=[%.0f..%.0f step=%.0f] level=%.1f dwell=%.3f repeat=%d", ExecutorTag,
                 carrier.startFrequency, carrier.stopFrequency, carrier.frequencyStep, readBack.level,
                 carrier.dwellTime, readBack.triggerCount);
        break;
    case CarrierPlanKind::LScan:
        result = device->configureLevelSweep(carrier.startLevel, carrier.stopLevel, carrier.levelStep, readBack.center,
                                             carrier.dwellTime, readBack.triggerCount, error);
        qWarning("%s LScan requested: level=[%.1f..%.1f step=%.1f] freq=%.0f dwell=%.3f repeat=%d", ExecutorTag,
                 carrier.startLevel, carrier.stopLevel, carrier.levelStep, readBack.center, carrier.dwellTime,
                 readBack.triggerCount);
        break;
    case CarrierPlanKind::MScan: {
        // Refused before the arrays are made, as an empty list would leave their data pointers
        // with nothing behind them.
        if (carrier.points.isEmpty()) {
            qWarning("%s SweepCw MScan request invalid: %s", ExecutorTag, "MScan requires at least one point");
            return false;
        }
        const int n = carrier.points.size();
        // The device takes three parallel arrays, so the points are split up: entry i of each
        // array belongs to point i.
        std::vector<double> frequencies(n), levels(n), dwells(n);
        for (int i = 0; i < n; ++i) {
            frequencies[i] = carrier.points[i].frequency;
            levels[i] = carrier.points[i].level;
            dwells[i] = carrier.points[i].dwell;
        }
        result = device->configureListSweep(frequencies.data(), levels.data(), dwells.data(), n,
                                            readBack.triggerCount, error);
        qWarning("%s MScan requested: points=%d repeat=%d %s", ExecutorTag, n, readBack.triggerCount,
                 pointsSummary(carrier.points).constData());
        break;
    }
    default:
        qWarning("%s SweepCw: unexpected carrier plan %s", ExecutorTag, toString(carrier.kind));
        return false;
    }
    // The configure calls for a CW sweep return 0 for success, unlike the query and playback
    // calls, which return a bool.
    if (result != 0) {
        qWarning("%s SweepCw sweep failed: result=%d %s", ExecutorTag, result, qUtf8Printable(*error));
        // The error pointer is read without a test, so the caller must pass a real one.
        m_deviceError = *error;
        return false;
    }
    return true;
}

// Reads the sweep back from the device into w and c. w must come in filled with the base
// read-back. c starts as the requested carrier, so its revisions and the fields its kind does not
// use come through unchanged. The queried values are copied over only after the query has
// succeeded.
bool TxPipelineExecutor::querySweepWriteback(IDevice *device, IDevice::Profile *w, TxCarrierPlanContext *c,
                                             QString *error) const
{
    *c = m_request.carrier;
    switch (c->kind) {
    case CarrierPlanKind::FScan: {
        // Level, dwell and repeat count start from what is already known, so a value the query
        // does not write keeps it. The level sweep below does the same with the centre.
        double start = 0, stop = 0, step = 0, level = w->level, dwell = c->dwellTime;
        int repeat = w->triggerCount;
        if (!device->queryFrequencySweep(&start, &stop, &step, &level, &dwell, &repeat, error)) {
            // A failure without words still gets a text, so the caller's log line says which query
            // it was.
            if (error->isEmpty())
                *error = QStringLiteral("getFrequencySweep failed");
            return false;
        }
        c->startFrequency = start;
        c->stopFrequency = stop;
        c->frequencyStep = step;
        c->dwellTime = dwell;
        w->level = level;
        w->triggerCount = repeat;
        return true;
    }
    case CarrierPlanKind::LScan: {
        double start = 0, stop = 0, step = 0, frequency = w->center, dwell = c->dwellTime;
        int repeat = w->triggerCount;
        if (!device->queryLevelSweep(&start, &stop, &step, &frequency, &dwell, &repeat, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("getLevelSweep failed");
            return false;
        }
        c->startLevel = start;
        c->stopLevel = stop;
        c->levelStep = step;
        c->dwellTime = dwell;
        w->center = frequency;
        w->triggerCount = repeat;
        return true;
    }
    case CarrierPlanKind::MScan: {
        const int n = m_request.carrier.points.size();
        if (n == 0) {
            *error = QStringLiteral("MScan writeback requires at least one requested point");
            return false;
        }
        // There is room for the requested number of points and no more; count goes in as that
        // number and is read back as the number of points returned.
        std::vector<double> frequencies(n), levels(n), dwells(n);
        int count = n;
        int repeat = w->triggerCount;
        if (!device->queryListSweep(frequencies.data(), levels.data(), dwells.data(), &count, &repeat, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("getListSweep failed");
            return false;
        }
        // Kept within the arrays: 12 points reported for 10 requested give 10, and a negative
        // count gives 0.
        const int kept = qBound(0, count, n);
        QVector<TxMScanPoint> points;
        points.reserve(kept);
        for (int i = 0; i < kept; ++i)
            points.append({frequencies[i], levels[i], dwells[i]});
        // A list has a dwell for each point, so the shared one is cleared.
        c->dwellTime = 0;
        c->points = points;
        w->triggerCount = repeat;
        return true;
    }
    default:
        *error = QStringLiteral("Sweep writeback only supports FScan/LScan/MScan");
        return false;
    }
}

void TxPipelineExecutor::publishSweepWriteback(IDevice *device, const IDevice::Profile &readBack)
{
    // A playback sweep names its provider and sample rate in every line.
    const bool playback = m_request.pipeline == TxPipelineKind::SweepPlayback;
    IDevice::Profile w = readBack;
    TxCarrierPlanContext c;
    QString error;
    // The sweep has been started by now, so a failed query does not fail the apply. The base
    // read-back is published instead, and sweepConfigurationDone is not emitted.
    if (!querySweepWriteback(device, &w, &c, &error)) {
        qWarning("%s %s writeback query failed: %s", ExecutorTag, playback ? "SweepPlayback" : "SweepCw",
                 qUtf8Printable(error));
        publishProfile(readBack);
        return;
    }
    const QByteArray name = m_request.provider.providerDebugName.toUtf8();
    // This switch only picks the log line. Its default is MScan, because querySweepWriteback fails
    // for kinds other than the three sweeps.
    switch (c.kind) {
    case CarrierPlanKind::FScan:
        if (playback)
            qWarning("%s SweepPlayback(FScan) writeback: provider=\"%s\" freq=[%.0f..%.0f step=%.0f] level=%.1f "
                     "dwell=%.3f repeat=%d sampleRate=%.0f",
                     ExecutorTag, name.constData(), c.startFrequency, c.stopFrequency, c.frequencyStep, w.level, c.dwellTime,
                     w.triggerCount, w.sampleRate);
        else
            qWarning("%s FScan writeback: freq=[%.0f..%.0f step=%.0f] level=%.1f dwell=%.3f repeat=%d", ExecutorTag,
                     c.startFrequency, c.stopFrequency, c.frequencyStep, w.level, c.dwellTime, w.triggerCount);
        break;
    case CarrierPlanKind::LScan:
        if (playback)
            qWarning("%s SweepPlayback(LScan) writeback: provider=\"%s\" level=[%.1f..%.1f step=%.1f] freq=%.0f "
                     "dwell=%.3f repeat=%d sampleRate=%.0f",
                     ExecutorTag, name.constData(), c.startLevel, c.stopLevel, c.levelStep, w.center, c.dwellTime,
                     w.triggerCount, w.sampleRate);
        else
            qWarning("%s LScan writeback: level=[%.1f..%.1f step=%.1f] freq=%.0f dwell=%.3f repeat=%d", ExecutorTag,
                     c.startLevel, c.stopLevel, c.levelStep, w.center, c.dwellTime, w.triggerCount);
        break;
    default:
        if (playback)
            qWarning("%s SweepPlayback(MScan) writeback: provider=\"%s\" requestedPoints=%d writebackPoints=%d "
                     "repeat=%d sampleRate=%.0f %s",
                     ExecutorTag, name.constData(), m_request.carrier.points.size(), c.points.size(), w.triggerCount,
                     w.sampleRate, pointsSummary(c.points).constData());
        else
            qWarning("%s MScan writeback: requestedPoints=%d writebackPoints=%d repeat=%d %s", ExecutorTag,
                     m_request.carrier.points.size(), c.points.size(), w.triggerCount,
                     pointsSummary(c.points).constData());
        break;
    }
    publishProfile(w);
    // Replaced after the log lines, which state the requested number of points beside the number
    // read back.
    m_request.carrier = c;
    emit sweepConfigurationDone(c, QString());
}

// --- Playback ----------------------------------------------------------------------------

bool TxPipelineExecutor::isPlayable() const
{
    // Tells whether phase 2 can be tried. Storage is not asked for, because a payload whose
    // samples were freed can still be played from the device's memory.
    const TxProviderExecutionContext &p = m_request.provider;
    return p.providerKind == BasebandProviderKind::Playback && p.payloadReady && p.sampleRate > 0
           && p.payload.wordCount() != 0;
}

// As the device's account says: its memory has changed since the download otherwise.
bool TxPipelineExecutor::isResident(const IDevice *device) const
{
    const quint64 id = m_request.provider.payload.identity();
    // An identity of 0 never matches, even if the account reports 0 as well.
    return isPlayable() && id != 0 && device->outputAccount().residentPayload == id;
}

// Always returns false, so that callers can return it as their own failure. The reason and text
// set here outlast requestApply's failure block and tell the requester to produce the samples
// again.
bool TxPipelineExecutor::requestMaterialization(const char *phase)
{
    m_lastFailureReason = TxApplyFailureReason::PayloadMaterializationRequired;
    m_lastError = QStringLiteral("Playback payload must be materialized again");
    qWarning("%s %s payload materialization requested: provider=\"%s\" payloadId=%llu", ExecutorTag, phase,
             qUtf8Printable(m_request.provider.providerDebugName),
             static_cast<unsigned long long>(m_request.provider.payload.identity()));
    return false;
}

// Phase 1 configures the device to play from its memory; phase 2 brings in the waveform and starts
// it. Without a playable waveform phase 1 alone counts as success, and a later request that has
// one goes through both phases.
bool TxPipelineExecutor::applyFixedPlayback()
{
    IDevice *device = openDevice("FixedPlayback");
    if (!device)
        return false;
    const TxProviderExecutionContext &provider = m_request.provider;
    const QByteArray name = provider.providerDebugName.toUtf8();
    IDevice::Profile profile = filledProfile();
    // Set aside because the device may be tuned to a shifted centre, which must not reach the
    // published profile.
    const double logicalCenter = profile.center;
    const double offset = provider.centerOffset;
    bool offsetApplied = false;
    // NaN or infinity would spoil the centre frequency, so such an offset is dropped and playback
    // goes on at the logical centre.
    if (!std::isfinite(offset)) {
        qWarning("%s FixedPlayback ignores the non-finite center offset of provider \"%s\"", ExecutorTag, name.constData());
    } else if (offset != 0) {
        // A centre of 1e9 with an offset of 2e6 tunes the device to 1.002e9.
        profile.center = logicalCenter + offset;
        profile.centerOffset = offset;
        offsetApplied = true;
        qWarning("%s FixedPlayback temporary center offset requested by provider \"%s\": logicalCenter=%.0f "
                 "deviceCenter=%.0f offset=%.0f",
                 ExecutorTag, name.constData(), logicalCenter, profile.center, offset);
    }
    IDevice::Profile out;
    if (!configurePlayFromRam(device, "FixedPlayback", profile, &out))
        return false;
    // Undoes the shift in the read-back. Otherwise a request built from the published centre would
    // be shifted a second time, from 1.002e9 to 1.004e9.
    if (offsetApplied) {
        out.center = logicalCenter;
        out.centerOffset = 0;
    }

    if (!isPlayable()) {
        qWarning("%s FixedPlayback Phase 1 done |awaiting waveform from \"%s\"", ExecutorTag, name.constData());
        publishProfile(out);
        return true;
    }
    // upload has already recorded its error, or the need for new samples, when it returns false.
    if (!upload(device))
        return false;
    QString error;
    if (!device->startPlayback(profile.triggerCount, 0, 0, &error)) {
        qWarning("%s FixedPlayback triggerStart failed: %s", ExecutorTag, qUtf8Printable(error));
        m_deviceError = error;
        return false;
    }
    // The start call gives no settings back, so the rate and repeat count that were asked for are
    // filled in before publishing.
    out.sampleRate = provider.sampleRate;
    out.triggerCount = profile.triggerCount;
    qWarning("%s FixedPlayback Phase 2 done: provider=\"%s\" sampleRate=%.0f triggerCount=%d", ExecutorTag, name.constData(),
             provider.sampleRate, profile.triggerCount);
    publishProfile(out);
    return true;
}

// Follows the two phases of applyFixedPlayback, with a sweep started over the waveform. The
// provider's centre offset is not applied here.
bool TxPipelineExecutor::applySweepPlayback()
{
    IDevice *device = openDevice("SweepPlayback");
    if (!device)
        return false;
    const TxCarrierPlanContext carrier = m_request.carrier;
    // Tested before the device is configured, so a carrier kind that cannot be swept changes
    // nothing on the instrument.
    if (!isSweepKind(carrier.kind)) {
        qWarning("%s SweepPlayback currently supports FScan/LScan/MScan only, got %s", ExecutorTag, toString(carrier.kind));
        return false;
    }
    const TxProviderExecutionContext &provider = m_request.provider;
    const QByteArray name = provider.providerDebugName.toUtf8();
    IDevice::Profile profile = filledProfile();
    IDevice::Profile out;
    if (!configurePlayFromRam(device, "SweepPlayback", profile, &out))
        return false;
    // Goes out in both phases. When phase 2 succeeds, publishSweepWriteback publishes a second
    // profile; when it fails, this one has already been sent.
    publishProfile(out);
    if (!isPlayable()) {
        qWarning("%s SweepPlayback(%s) Phase 1 done |awaiting waveform from \"%s\"", ExecutorTag, toString(carrier.kind),
                 name.constData());
        return true;
    }

    if (!upload(device))
        return false;
    QString error;
    bool started = false;
    // Level and centre come from the profile as requested, whereas the CW sweeps take theirs from
    // the read-back. After the isSweepKind test only MScan is left for the default.
    switch (carrier.kind) {
    case CarrierPlanKind::FScan:
        started = device->startPlaybackFrequencySweep(0, 0, carrier.startFrequency, carrier.stopFrequency,
                                                      carrier.frequencyStep, profile.level, carrier.dwellTime,
                                                      profile.triggerCount, &error);
        break;
    case CarrierPlanKind::LScan:
        started = device->startPlaybackLevelSweep(0, 0, carrier.startLevel, carrier.stopLevel, carrier.levelStep,
                                                  profile.center, carrier.dwellTime, profile.triggerCount, &error);
        break;
    default:
        started = device->startPlaybackListSweep(0, 0, carrier.points, profile.triggerCount, &error);
        break;
    }
    if (!started) {
        qWarning("%s SweepPlayback %s start failed: %s", ExecutorTag, toString(carrier.kind), qUtf8Printable(error));
        m_deviceError = error;
        return false;
    }
    switch (carrier.kind) {
    case CarrierPlanKind::FScan:
        qWarning("%s SweepPlayback(FScan) Phase 2 requested: provider=\"%s\" freq=[%.0f..%.0f step=%.0f] level=%.1f "
                 "dwell=%.3f repeat=%d sampleRate=%.0f",
                 ExecutorTag, name.constData(), carrier.startFrequency, carrier.stopFrequency, carrier.frequencyStep,
                 profile.level, carrier.dwellTime, profile.triggerCount, provider.sampleRate);
        break;
    case CarrierPlanKind::LScan:
        qWarning("%s SweepPlayback(LScan) Phase 2 requested: provider=\"%s\" level=[%.1f..%.1f step=%.1f] freq=%.0f "
                 "dwell=%.3f repeat=%d sampleRate=%.0f",
                 ExecutorTag, name.constData(), carrier.startLevel, carrier.stopLevel, carrier.levelStep, profile.center,
                 carrier.dwellTime, profile.triggerCount, provider.sampleRate);
        break;
    default:
        qWarning("%s SweepPlayback(MScan) Phase 2 requested: provider=\"%s\" points=%d repeat=%d sampleRate=%.0f %s",
                 ExecutorTag, name.constData(), carrier.points.size(), profile.triggerCount, provider.sampleRate,
                 pointsSummary(carrier.points).constData());
        break;
    }
    // querySweepWriteback starts from this repeat count, and the write-back log lines print this
    // rate.
    out.sampleRate = provider.sampleRate;
    out.triggerCount = profile.triggerCount;
    publishSweepWriteback(device, out);
    return true;
}

// Does phase 1 for both playback kinds. It changes the caller's profile, setting the mode, the
// resident flag and, where the provider gives one, the sample rate.
bool TxPipelineExecutor::configurePlayFromRam(IDevice *device, const char *phase, IDevice::Profile &profile,
                                              IDevice::Profile *out)
{
    const TxProviderExecutionContext &provider = m_request.provider;
    profile.mode = FeatureIds::ModePlayFromRam;
    if (provider.sampleRate > 0)
        profile.sampleRate = provider.sampleRate;
    // Samples already freed can only be played when the device still holds them.
    const bool released = !provider.payload.hasStorage();
    // Set only when the samples exist in the device alone. While the host still has them, upload
    // sends them again, so nothing needs to be kept.
    const bool keepResident = isResident(device) && released;
    // Tested before the configuration call: a payload that is gone on both sides is asked for
    // again while the instrument is still untouched.
    if (isPlayable() && released && !keepResident)
        return requestMaterialization(phase);

    profile.keepResidentWaveform = keepResident;
    QString error;
    if (!device->configuration(profile, out, &error)) {
        qWarning("%s %s base configuration failed: %s", ExecutorTag, phase, qUtf8Printable(error));
        m_deviceError = error;
        return false;
    }
    // Set to the requested mode whatever the device read back.
    out->mode = FeatureIds::ModePlayFromRam;
    return true;
}

// Makes sure the device holds the waveform. Samples still in storage are downloaded, freed ones
// are accepted when the device has them resident, and failing both, new ones are asked for. The
// device must have been configured by configurePlayFromRam before.
bool TxPipelineExecutor::upload(IDevice *device)
{
    const TxProviderExecutionContext &provider = m_request.provider;
    const QByteArray name = provider.providerDebugName.toUtf8();
    const qint32 words = qint32(provider.payload.wordCount());
    // Tested again here, before the words are halved into points.
    if (words < 1 || words % 2 != 0) {
        m_lastError = QStringLiteral("Invalid Playback IQ payload size: %1").arg(words);
        qWarning("%s Invalid Playback IQ payload size: %d", ExecutorTag, words);
        return false;
    }
    const bool released = !provider.payload.hasStorage();
    if (isPlayable() && !released) {
        const uint points = uint(words / 2);
        bool viewed = false;
        bool downloaded = false;
        QString error;
        provider.payload.withStorageView([&](const short *data, quint64 viewWords) {
            viewed = true;
            // points was worked out from the earlier count, and a shorter view would let the
            // device read past its end.
            if (viewWords != quint64(words)) {
                error = QStringLiteral("Playback payload lease size changed: %1 != %2 words").arg(viewWords).arg(words);
                return false;
            }
            downloaded = device->downloadPayload(provider.payload.identity(), data, points, provider.sampleRate, 0,
                                                 &error);
            return downloaded;
        });
        // The callback did not run, so there were no samples to be had although hasStorage had
        // just reported some.
        if (!viewed)
            return requestMaterialization("Playback");
        // Done after a failed download too, so another try needs new samples unless the device
        // reports them resident. After a success, later applies play from the device's copy.
        provider.payload.releaseStorage(); // frees the samples for every holder
        if (downloaded) {
            qWarning("%s Playback waveform downloaded: provider=\"%s\" points=%zu sampleRate=%.0f", ExecutorTag,
                     name.constData(), size_t(points), provider.sampleRate);
            return true;
        }
        qWarning("%s Playback waveform download failed for provider \"%s\": %s", ExecutorTag, name.constData(),
                 qUtf8Printable(error));
        m_deviceError = error;
        return false;
    }
    // The account is asked again because the configuration since the first test may have changed
    // the device's memory.
    if (isPlayable() && released && isResident(device)) {
        qWarning("%s Reuse device-resident Playback waveform: provider=\"%s\" payloadId=%llu", ExecutorTag, name.constData(),
                 static_cast<unsigned long long>(provider.payload.identity()));
        return true;
    }
    // Neither the host nor the device has the samples.
    return requestMaterialization("Playback");
}

} // namespace Core
