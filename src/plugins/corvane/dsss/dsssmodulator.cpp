/*
 * Keeps a set of DSSS settings mutually normalised and turns them into an I/Q payload on a worker
 * thread. A setter stores its value, signals the change and, outside a batch, sends the whole set
 * through renormalize(), which writes it back through the same setters. Generation never reads the
 * live settings: requests take a DsssProfile snapshot, and generate() works from that and the
 * stored plan alone. The sample rate and the published results are shared with the worker under
 * its mutex, while the settings are not locked and belong to one thread. A plan handed over before
 * init() is only stored; init() then starts the first generation.
 */
#include "dsssmodulator.h"

#include "../library/librarylock.h"
#include "../library/signalpayload.h"
#include "../profiles/profilerules.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <tallisk/tallisk.h>

#include <QCoreApplication>
#include <QDebug>
#include <QJsonValue>
#include <QMetaEnum>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace DsssModule {

namespace {

// Gives the free functions and lambdas here the class's translation context, so their texts are
// looked up together with the class's own.
QString trDsss(const char *text)
{
    return QCoreApplication::translate("DsssModule::DsssModulator", text);
}

using Analog::planLooksUsable;
using Corvane::ProfileRules::sameValue;

// The defaults pass through the same normalisation as user input, so the reset functions compare
// against values that the setters can actually hold.
DsssParams normalizedDefaults()
{
    DsssParams defaults;
    defaultParams(&defaults);
    DsssParams normalized;
    normalizedParams(defaults, &normalized);
    return normalized;
}

} // namespace

// The record is zeroed first, so padding and any field not assigned below reach the library as
// zero rather than as stack contents.
TalliskDsssParams libraryRecord(const DsssParams &p)
{
    TalliskDsssParams record;
    std::memset(&record, 0, sizeof record);
    record.symbolRate = p.symbolRate;
    record.modulationType = p.modulationType;
    record.code = p.code;
    record.filterLength = p.filterLength;
    record.oversample = p.oversample;
    record.filterAlpha = p.filterAlpha;
    record.sequenceSeed = p.sequenceSeed;
    record.filterType = p.filterType;
    return record;
}

// Code 5 gives 31 chips and code 30 gives 1073741823. The 0 for a code out of range makes the
// computed sample rate 0 and lets generate() reject the plan.
quint64 DsssModulator::chipsPerSymbol(int code)
{
    return code >= 1 && code <= 30 ? (quint64(1) << code) - 1 : 0;
}

// The settings are filled in before the worker starts, so its thread never meets a
// half-initialised object. The metatype is registered because the result travels in a signal that
// may be queued between threads. The last callback swaps in the published rate and returns true
// only if it differs from the old one.
DsssModulator::DsssModulator(SignalObjectFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
    qRegisterMetaType<DsssWaveformResult>("DsssModule::DsssWaveformResult");
    applyBatch(normalizedDefaults());
    m_worker.startFor(
        this, QStringLiteral("DsssModulatorThread"),
        [this](const DsssProfile &request, const Analog::GenerationPlan &plan) { return generate(request, plan); },
        [this](double rate) { return !sameValue(std::exchange(m_sampleRate, rate), rate); });
}

// The worker's callbacks capture this object, so the thread is stopped here while every member
// still exists.
DsssModulator::~DsssModulator()
{
    m_worker.stop();
}

double DsssModulator::sampleRate() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    return m_sampleRate;
}

int DsssModulator::sampleLength() const
{
    // Status and payload are read under one lock, so the length belongs to the waveform that the
    // status describes. Word counts beyond the int range are clamped to the largest int.
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    return m_worker.statusLocked() == 1
               ? int(std::min<quint64>(m_worker.payloadLocked().wordCount(), quint64(std::numeric_limits<int>::max())))
               : 0;
}

int DsssModulator::status() const
{
    return m_worker.status();
}

QString DsssModulator::lastError() const
{
    return m_worker.lastError();
}

Core::PlaybackPayload DsssModulator::currentPayload() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    return m_worker.statusLocked() == 1 ? m_worker.payloadLocked() : Core::PlaybackPayload();
}

Core::TxPowerMetrics DsssModulator::powerMetrics() const
{
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    return m_worker.statusLocked() == 1 ? m_worker.metricsLocked() : Core::TxPowerMetrics();
}

DsssProfile DsssModulator::currentProfile() const
{
    DsssProfile profile;
    profile.SymbolRate = m_symbolRate;
    profile.Code = m_code;
    profile.Oversample = m_oversample;
    profile.FilterAlpha = m_filterAlpha;
    profile.FilterLength = m_filterLength;
    profile.SequenceSeed = int(m_sequenceSeed);
    profile.ModulationType = m_modulationType;
    profile.FilterType = m_filterType;
    return profile;
}

// --- settings ---------------------------------------------------------------------

void DsssModulator::recomputeSampleRate()
{
    // Code 5, oversample 4 and 1e6 symbols per second give 31 * 4 * 1e6 = 124e6. The lock ends
    // with this function, before callers emit sampleRateChanged, because a directly connected
    // receiver reading sampleRate() takes the same mutex.
    const double rate = double(chipsPerSymbol(m_code)) * (double(m_oversample) * m_symbolRate);
    std::lock_guard<std::mutex> locker(m_worker.mutex());
    m_sampleRate = rate;
}

void DsssModulator::setModulationType(ModulationType type)
{
    if (type == m_modulationType)
        return;
    m_modulationType = type;
    emit modulationTypeChanged();
    // The renormalisation calls this setter again with m_batch set, which ends the recursion after
    // one level.
    if (!m_batch)
        renormalize();
}

void DsssModulator::setFilterType(FilterType_H type)
{
    if (type == m_filterType)
        return;
    // Editability is derived from m_filterType, so the old answer must be taken before the
    // assignment. Moving between two types that both use alpha emits no editability signal.
    const bool wasEditable = filterAlphaEditable();
    m_filterType = type;
    emit filterTypeChanged();
    if (wasEditable != filterAlphaEditable())
        emit filterAlphaEditableChanged();
    if (!m_batch)
        renormalize();
}

void DsssModulator::setFilterAlpha(double alpha)
{
    if (!filterAlphaEditable()) {
        m_worker.setLastError(trDsss("filterAlpha is not editable for the current filterType."));
        emit errorOccurred();
    }
    if (sameValue(alpha, m_filterAlpha))
        return;
    m_filterAlpha = alpha;
    emit filterAlphaChanged();
    if (!m_batch && filterAlphaEditable())
        renormalize();
}

void DsssModulator::setSymbolRate(double rate)
{
    if (sameValue(rate, m_symbolRate))
        return;
    m_symbolRate = rate;
    recomputeSampleRate();
    emit symbolRateChanged();
    emit sampleRateChanged();
    if (!m_batch)
        renormalize();
}

void DsssModulator::setOversample(int oversample)
{
    // Clears the lowest bit so that the value is even: 7 becomes 6. This comes before the
    // comparison, so asking for 7 while 6 is set changes nothing.
    oversample -= oversample & 1;
    if (oversample == m_oversample)
        return;
    m_oversample = oversample;
    recomputeSampleRate();
    emit oversampleChanged();
    emit sampleRateChanged();
    if (!m_batch)
        renormalize();
}

void DsssModulator::setFilterLength(int length)
{
    if (length == m_filterLength)
        return;
    m_filterLength = length;
    emit filterLengthChanged();
    if (!m_batch)
        renormalize();
}

void DsssModulator::setCode(int code)
{
    // The sample rate follows with the next rate change or published waveform.
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
    if (!m_batch)
        renormalize();
}

void DsssModulator::setSequenceSeed(double seed)
{
    // The comparison uses the truncated seed, so an input that comes down to the stored value
    // emits nothing.
    const double whole = double(Corvane::ProfileRules::truncated(seed));
    if (whole == m_sequenceSeed)
        return;
    m_sequenceSeed = whole;
    emit sequenceSeedChanged();
    if (!m_batch)
        renormalize();
}

// The order matters: the filter type precedes alpha, whose setter checks editability against it,
// and the code precedes the oversample, whose setter recomputes the sample rate from it. Signals
// go out one setting at a time, so a directly connected receiver can see new and old values mixed.
// Restoring the previous flag instead of false keeps an enclosing batch in force.
void DsssModulator::applyBatch(const DsssParams &p)
{
    const bool outer = m_batch;
    m_batch = true;
    setModulationType(ModulationType(p.modulationType));
    setFilterType(FilterType_H(p.filterType));
    setFilterAlpha(p.filterAlpha);
    setSymbolRate(p.symbolRate);
    setCode(p.code);
    setOversample(p.oversample);
    setFilterLength(p.filterLength);
    setSequenceSeed(p.sequenceSeed);
    m_batch = outer;
}

// Normalises the complete set rather than one value, so changing one setting may move others.
// Values that come back the same stop at their setter's comparison and emit nothing.
void DsssModulator::renormalize()
{
    DsssParams normalized;
    normalizedParams(toParams(currentProfile()), &normalized);
    applyBatch(normalized);
}

void DsssModulator::resetSettings()
{
    applyBatch(normalizedDefaults());
}

// Like the other single resets, returns whether the default held: the setter renormalises against
// the remaining settings, which may move the value again.
bool DsssModulator::resetModulationType()
{
    const DsssParams d = normalizedDefaults();
    setModulationType(ModulationType(d.modulationType));
    return m_modulationType == d.modulationType;
}

bool DsssModulator::resetFilterType()
{
    const DsssParams d = normalizedDefaults();
    setFilterType(FilterType_H(d.filterType));
    return m_filterType == d.filterType;
}

bool DsssModulator::resetFilterAlpha()
{
    const DsssParams d = normalizedDefaults();
    setFilterAlpha(d.filterAlpha);
    return sameValue(m_filterAlpha, d.filterAlpha);
}

bool DsssModulator::resetSymbolRate()
{
    const DsssParams d = normalizedDefaults();
    setSymbolRate(d.symbolRate);
    return sameValue(m_symbolRate, d.symbolRate);
}

bool DsssModulator::resetOversample()
{
    const DsssParams d = normalizedDefaults();
    setOversample(d.oversample);
    return m_oversample == d.oversample;
}

bool DsssModulator::resetFilterLength()
{
    const DsssParams d = normalizedDefaults();
    setFilterLength(d.filterLength);
    return m_filterLength == d.filterLength;
}

bool DsssModulator::resetCode()
{
    const DsssParams d = normalizedDefaults();
    setCode(d.code);
    return m_code == d.code;
}

bool DsssModulator::resetSequenceSeed()
{
    const DsssParams d = normalizedDefaults();
    setSequenceSeed(d.sequenceSeed);
    return m_sequenceSeed == d.sequenceSeed;
}

// --- profile JSON -----------------------------------------------------------------

QJsonObject DsssModulator::saveProfileJson() const
{
    return currentProfile().toJson();
}

void DsssModulator::loadProfileJson(const QJsonObject &json)
{
    // Works on a copy so that an unknown enum name can be removed with a warning. The setting then
    // keeps its current value, just as if the key were absent.
    QJsonObject checked = json;
    const auto checkKey = [&checked](const char *member, const QMetaEnum &keys, const char *warning) {
        const QString name = QLatin1String(member);
        if (!checked.contains(name))
            return;
        bool ok = false;
        keys.keyToValue(checked.value(name).toString().toLatin1().constData(), &ok);
        if (!ok) {
            qWarning().noquote() << warning + checked.value(name).toString();
            checked.remove(name);
        }
    };
    checkKey("ModulationType", QMetaEnum::fromType<ModulationType>(), "invalid modulationType ");
    checkKey("FilterType", QMetaEnum::fromType<FilterType_H>(), "invalid filterType ");

    // Starting from the current settings lets a partial profile change only its own keys. The
    // merged set is normalised once, so no intermediate combination is adjusted on the way.
    DsssProfile profile = currentProfile();
    profile.readJson(checked);
    DsssParams normalized;
    normalizedParams(toParams(profile), &normalized);
    applyBatch(normalized);
}

// --- generation -------------------------------------------------------------------

void DsssModulator::setGenerationPlan(const Analog::GenerationPlan &plan)
{
    m_worker.setPlan(plan);
    if (!m_initPending)
        requestGenerateData();
}

void DsssModulator::requestGenerateData()
{
    const DsssProfile profile = currentProfile();
    // The lambda borrows a local variable, so the worker has to call it before request() returns.
    m_worker.request([&profile] { return profile; }, [this] { emit statusChanged(); });
}

void DsssModulator::init()
{
    if (!m_initPending)
        return;
    // Cleared before the request, so later plans generate as soon as they are set. The request
    // itself is made only if the status is still 0 and the stored plan is usable.
    m_initPending = false;
    const DsssProfile profile = currentProfile();
    m_worker.requestIf(
        [](int status, const Analog::GenerationPlan &plan) { return status == 0 && planLooksUsable(plan); },
        [&profile] { return profile; });
}

// Bypasses the request slot and publishes nothing; the caller alone receives the result. It reads
// the live settings, so it belongs on their thread.
DsssWaveformResult DsssModulator::generateNow() const
{
    return generate(currentProfile(), m_worker.plan());
}

// Runs on the worker thread or, through generateNow(), on the caller's. The request is normalised
// again, so the result's profile shows the settings actually used.
DsssWaveformResult DsssModulator::generate(const DsssProfile &request, const Analog::GenerationPlan &plan) const
{
    DsssParams params;
    normalizedParams(toParams(request), &params);
    DsssWaveformResult result;
    result.profile = toProfile(params);
    result.sampleRate = plan.sampleRate;

    const quint64 estimatedBytes = estimatedSampleCount(params, plan.symbolCount);
    // Halves with rounding up, so 5 gives 3, without the overflow that adding 1 first could cause.
    const quint64 estimatedWords = estimatedBytes / 2 + estimatedBytes % 2;
    const quint64 chips = chipsPerSymbol(params.code);
    const double expectedRate = double(params.oversample) * params.symbolRate * double(chips);
    // The plan must match these settings, since it may have been made for others. The rate
    // tolerance is relative: at 124e6 it is about 0.000124, and the 1.0 keeps it from shrinking
    // further for rates below 1. A NaN rate fails the comparison too. On rejection the library is
    // not called and the payload stays empty.
    const bool planValid =
        planLooksUsable(plan) && plan.symbolCount > 0 && estimatedWords != 0 && chips != 0
        && std::abs(plan.sampleRate - expectedRate)
               <= 1e-12 * std::max({1.0, std::abs(plan.sampleRate), std::abs(expectedRate)})
        && plan.wordCount >= estimatedWords;
    if (!planValid) {
        result.error = trDsss("DSSS generation plan is invalid");
        return result;
    }

    const TalliskDsssParams record = libraryRecord(params);
    // The callback receives the plan's own sample rate, not the recomputed one. The record and
    // plan are borrowed by reference, so the call must finish before this function returns.
    result.payload = Corvane::generatePayloadFromLibrary(
        m_factory, plan,
        [&record, &plan](qint32 handle, int16_t **samples, int32_t *count) {
            return GenerateDssWaveform(handle, &record, plan.sampleRate, plan.symbolCount, samples, count);
        },
        trDsss("Call GenerateDssWaveform failed"),
        {trDsss("DSSS waveform exceeds generation plan"), trDsss("Failed to normalize DSSS waveform payload")}, &result.error);
    return result;
}

} // namespace DsssModule
