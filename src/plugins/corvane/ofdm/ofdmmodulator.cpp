/*
 * Holds one set of OFDM settings and turns it, together with a plan handed in by the caller, into
 * IQ samples. A setter stores its value, signals it and runs the normalisation over the whole set,
 * whose result comes back through the same setters with the batch flag up. A request hands the
 * worker a copy of the settings; generate() normalises that copy, checks the plan against it and
 * only then calls the library. Readers of the outcome, such as currentPayload(), take the worker's
 * mutex and look at its status before they hand anything out.
 */
#include "ofdmmodulator.h"

#include "../library/librarylock.h"
#include "../library/signalpayload.h"
#include "../profiles/profilerules.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <tallisk/tallisk.h>

#include <QCoreApplication>
#include <QDebug>
#include <QJsonValue>
#include <QMetaEnum>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace OfdmModule {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OfdmModule::OfdmModulator", text);
}

using Analog::planLooksUsable;
using Corvane::ProfileRules::sameValue;

// Plain equality, a NaN on either side counting as a change.
bool unchanged(double a, double b)
{
    return a == b;
}

// The defaults pass through the same normalisation as an edit, so the constructor and
// resetSettings() apply values that already follow its rules.
OfdmSettings normalizedDefaults()
{
    OfdmSettings defaults;
    defaultSettings(&defaults);
    OfdmSettings normalized;
    normalizedSettings(defaults, &normalized);
    return normalized;
}

} // namespace

// The two switches are numbers in the profile and bool here: any non-zero value counts as on, so a
// 2 comes back from toProfile() as 1.
OfdmSettings toSettings(const OfdmProfile &p)
{
    OfdmSettings s;
    s.fftSize = p.FFTSize;
    s.symbolCount = p.SymbolCount;
    s.guardBandCarriersLeft = p.GuardBandCarriersLeft;
    s.guardBandCarriersRight = p.GuardBandCarriersRight;
    s.guardInterval = p.GuardInterval;
    s.windowLength = p.WindowLength;
    s.modulationType = qint32(p.ModulationType);
    s.nullDC = p.NullDC != 0;
    s.windowed = p.Windowed != 0;
    s.sampleRate = p.SampleRate;
    return s;
}

OfdmProfile toProfile(const OfdmSettings &s)
{
    OfdmProfile p;
    p.ModulationType = ModulationType(s.modulationType);
    p.FFTSize = s.fftSize;
    p.SymbolCount = s.symbolCount;
    p.GuardBandCarriersLeft = s.guardBandCarriersLeft;
    p.GuardBandCarriersRight = s.guardBandCarriersRight;
    p.GuardInterval = s.guardInterval;
    p.WindowLength = s.windowLength;
    p.NullDC = s.nullDC ? 1 : 0;
    p.Windowed = s.windowed ? 1 : 0;
    p.SampleRate = s.sampleRate;
    return p;
}

OfdmModulator::OfdmModulator(SignalObjectFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
    // A queued signal can carry the result across threads only if its type is registered; the
    // static does this once per process.
    static const int registered = qRegisterMetaType<OfdmWaveformResult>("OfdmModule::OfdmWaveformResult");
    Q_UNUSED(registered)
    m_settings.SampleRate = 0;
    // Applied before the worker starts, so nothing can be generated from a half-filled set.
    // m_worker is already constructed at this point, which setSampleRate() needs for its mutex.
    applyBatch(normalizedDefaults());
    // The last callback stores the rate and tells whether it moved: exchange() hands back the old
    // rate for the comparison. It writes the field directly instead of through setSampleRate(), so
    // no normalisation follows from it.
    m_worker.startFor(
        this, QStringLiteral("OfdmModulatorThread"),
        [this](const OfdmProfile &request, const Analog::GenerationPlan &plan) { return generate(request, plan); },
        [this](double rate) { return !sameValue(std::exchange(m_settings.SampleRate, rate), rate); });
}

OfdmModulator::~OfdmModulator()
{
    // The generation callback uses this object and m_factory, so the worker has to end while both
    // still exist.
    m_worker.stop();
}

double OfdmModulator::sampleRate() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    return m_settings.SampleRate;
}

int OfdmModulator::status() const
{
    return m_worker.status();
}

QString OfdmModulator::lastError() const
{
    return m_worker.lastError();
}

OfdmProfile OfdmModulator::currentProfile() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    return m_settings;
}

Core::PlaybackPayload OfdmModulator::currentPayload() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    // Status 0 with a usable plan gives an empty payload. Under a plan that is not usable the
    // stored payload is returned whatever the status, so callers still have to test it for
    // emptiness.
    if (m_worker.statusLocked() == 0 && planLooksUsable(m_worker.planLocked()))
        return Core::PlaybackPayload();
    return m_worker.payloadLocked();
}

Core::TxPowerMetrics OfdmModulator::powerMetrics() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    // Unlike currentPayload(), this goes by the status alone and ignores the plan.
    return m_worker.statusLocked() != 0 ? m_worker.metricsLocked() : Core::TxPowerMetrics();
}

// --- settings ---------------------------------------------------------------------

void OfdmModulator::changeField(double &field, double value, void (OfdmModulator::*changed)())
{
    if (unchanged(field, value))
        return;
    // Stored before the signal goes out, so a slot that calls the getter sees the new value.
    field = value;
    emit(this->*changed)();
    // The normalisation takes all fields together, so one edit sends the whole set through it. The
    // result returns to this method with m_batch set, and fields already at their normalised value
    // stop at the equality test, which ends the chain after one pass.
    if (!m_batch)
        renormalize();
}

void OfdmModulator::setModulationType(ModulationType type)
{
    if (type == m_settings.ModulationType)
        return;
    m_settings.ModulationType = type;
    emit modulationTypeChanged();
    if (!m_batch)
        renormalize();
}

void OfdmModulator::setFftSize(double size)
{
    changeField(m_settings.FFTSize, size, &OfdmModulator::fftSizeChanged);
}

void OfdmModulator::setSymbolCount(double count)
{
    changeField(m_settings.SymbolCount, count, &OfdmModulator::symbolCountChanged);
}

void OfdmModulator::setGuardBandCarriersLeft(double count)
{
    changeField(m_settings.GuardBandCarriersLeft, count, &OfdmModulator::guardBandCarriersLeftChanged);
}

void OfdmModulator::setGuardBandCarriersRight(double count)
{
    changeField(m_settings.GuardBandCarriersRight, count, &OfdmModulator::guardBandCarriersRightChanged);
}

void OfdmModulator::setGuardInterval(double percent)
{
    changeField(m_settings.GuardInterval, percent, &OfdmModulator::guardIntervalChanged);
}

void OfdmModulator::setWindowLength(double percent)
{
    changeField(m_settings.WindowLength, percent, &OfdmModulator::windowLengthChanged);
}

void OfdmModulator::setNullDC(bool on)
{
    // Compared as on or off, not as numbers: switching on over a stored 2 changes nothing and
    // signals nothing.
    if ((m_settings.NullDC != 0) == on)
        return;
    m_settings.NullDC = on ? 1 : 0;
    emit nullDCChanged();
    if (!m_batch)
        renormalize();
}

void OfdmModulator::setWindowed(bool on)
{
    if ((m_settings.Windowed != 0) == on)
        return;
    m_settings.Windowed = on ? 1 : 0;
    emit windowedChanged();
    if (!m_batch)
        renormalize();
}

void OfdmModulator::setSampleRate(double rate)
{
    {
        // The worker writes the rate too when it publishes.
        std::lock_guard<std::mutex> locker(m_worker.mutex());
        if (unchanged(m_settings.SampleRate, rate))
            return;
        m_settings.SampleRate = rate;
    }
    // The lock has ended by now. A slot calling sampleRate(), or renormalize() through
    // currentProfile(), takes the same non-recursive mutex and would otherwise block this thread
    // on itself.
    emit sampleRateChanged();
    if (!m_batch)
        renormalize();
}

void OfdmModulator::renormalize()
{
    OfdmSettings normalized;
    normalizedSettings(toSettings(currentProfile()), &normalized);
    applyBatch(normalized);
}

void OfdmModulator::applyBatch(const OfdmSettings &s)
{
    // The old flag is put back rather than cleared: a batch started by a slot inside another batch
    // must not turn normalisation on again for the outer one's remaining fields.
    const bool outer = m_batch;
    m_batch = true;
    // Signals go out between the fields, so a slot may see new values of the earlier ones beside
    // old values of the later ones.
    setModulationType(ModulationType(s.modulationType));
    setFftSize(s.fftSize);
    setSymbolCount(s.symbolCount);
    setGuardBandCarriersLeft(s.guardBandCarriersLeft);
    setGuardBandCarriersRight(s.guardBandCarriersRight);
    setGuardInterval(s.guardInterval);
    setWindowLength(s.windowLength);
    setNullDC(s.nullDC);
    setWindowed(s.windowed);
    setSampleRate(s.sampleRate);
    m_batch = outer;
}

void OfdmModulator::resetSettings()
{
    applyBatch(normalizedDefaults());
}

// --- profile JSON -----------------------------------------------------------------

QJsonObject OfdmModulator::saveProfileJson() const
{
    return currentProfile().toJson();
}

void OfdmModulator::loadProfileJson(const QJsonObject &json)
{
    QJsonObject checked = json;
    const QString typeKey = QStringLiteral("ModulationType");
    if (checked.contains(typeKey)) {
        const QJsonValue value = checked.value(typeKey);
        bool ok = false;
        if (value.isString())
            QMetaEnum::fromType<ModulationType>().keyToValue(value.toString().toLatin1().constData(), &ok);
        // A bad modulation type is dropped from the copy, so the present type stays and the other
        // keys still apply. Only a known enum name passes; a number fails as well, because ok is
        // set for strings alone.
        if (!ok) {
            qWarning().noquote() << "invalid ModShape " + value.toVariant().toString();
            checked.remove(typeKey);
        }
    }
    // Keys left out keep their current values.
    OfdmProfile profile = currentProfile();
    profile.readJson(checked);
    OfdmSettings normalized;
    normalizedSettings(toSettings(profile), &normalized);
    applyBatch(normalized);
    // Asked for even when no field changed. This path does not look at m_initPending, so a profile
    // loaded before init() makes a request too.
    requestGenerateData();
}

// --- generation -------------------------------------------------------------------

void OfdmModulator::setGenerationPlan(const Analog::GenerationPlan &plan)
{
    m_worker.setPlan(plan);
    if (!m_initPending)
        requestGenerateData();
}

void OfdmModulator::requestGenerateData()
{
    m_worker.request([this] { return m_settings; }, [this] { emit statusChanged(); });
}

void OfdmModulator::init()
{
    if (!m_initPending)
        return;
    // Cleared first, so later plans are generated as they arrive. The request below is skipped if
    // the status shows that an earlier one, say from a loaded profile, has already finished.
    m_initPending = false;
    m_worker.requestIf([](int status, const Analog::GenerationPlan &) { return status == 0; },
                       [this] { return m_settings; });
}

OfdmWaveformResult OfdmModulator::generateNow() const
{
    OfdmProfile request;
    Analog::GenerationPlan plan;
    {
        // Settings and plan are copied under one lock so that they belong to the same moment; the
        // lock ends before generate(), which may spend long in the library.
        std::lock_guard<std::mutex> locker(m_worker.mutex());
        request = m_settings;
        plan = m_worker.planLocked();
    }
    return generate(request, plan);
}

OfdmWaveformResult OfdmModulator::generate(const OfdmProfile &request, const Analog::GenerationPlan &plan) const
{
    OfdmSettings settings;
    normalizedSettings(toSettings(request), &settings);
    OfdmWaveformResult result;
    // Filled in before the checks, so a refused result still tells which settings and rate it was
    // for.
    result.profile = toProfile(settings);
    result.sampleRate = plan.sampleRate;

    const quint64 bytes = estimatedBytes(Corvane::ProfileRules::truncated(settings.fftSize), settings.guardInterval,
                                         Corvane::ProfileRules::truncated(settings.symbolCount));
    // Bytes to 16-bit words, rounded up without the overflow that adding 1 first could cause: 7
    // bytes give 3 + 1 = 4 words.
    const quint64 words = bytes / 2 + bytes % 2;
    const quint64 normalized = Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(words, plan.sampleRate);
    // The plan has to match these very settings. The rate tolerance is relative above 1 Hz, so 100
    // MHz allows 0.0001 Hz, and a NaN rate fails the comparison. Both the raw and the normalised
    // word count must be non-zero and fit within the plan's.
    const bool accepted =
        planLooksUsable(plan)
        && std::abs(plan.sampleRate - settings.sampleRate)
               <= 1e-12 * std::max({1.0, std::abs(plan.sampleRate), std::abs(settings.sampleRate)})
        && words != 0 && words <= plan.wordCount && normalized != 0 && normalized <= plan.normalizedWordCount;
    if (!accepted) {
        result.error = tr("OFDM generation plan is invalid");
        return result;
    }

    const TalliskOfdmParams record = makeOfdmParams(settings);
    result.payload = Corvane::generatePayloadFromLibrary(
        m_factory, plan,
        [&record, &plan](qint32 handle, int16_t **samples, int32_t *count) {
            // The library gets the plan's rate, not the nearly equal one of the settings, so the
            // samples agree with result.sampleRate.
            return GenerateOFDMWaveform(handle, &record, plan.sampleRate, samples, count);
        },
        tr("Call GenerateOFDMWaveform failed"),
        {tr("OFDM waveform exceeds generation plan"), tr("Failed to normalize OFDM waveform payload")}, &result.error);
    return result;
}

} // namespace OfdmModule
