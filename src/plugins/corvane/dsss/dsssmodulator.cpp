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
#include <QThread>

#include <cmath>
#include <cstring>
#include <limits>

namespace DsssModule {

namespace {

constexpr quint64 kLargestWordCount = quint64(std::numeric_limits<qint64>::max());

QString tr(const char *text)
{
    return QCoreApplication::translate("DsssModule::DsssModulator", text);
}

// |a - b| x 1e12 <= min(|a|, |b|): 0 equals only 0.
bool sameDouble(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

bool planLooksUsable(const Analog::GenerationPlan &plan)
{
    return plan.sampleRate > 0 && plan.wordCount != 0 && plan.normalizedWordCount >= plan.wordCount
           && plan.normalizedWordCount <= kLargestWordCount;
}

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

DsssParams normalizedDefaults()
{
    DsssParams defaults;
    defaultParams(&defaults);
    DsssParams normalized;
    normalizedParams(defaults, &normalized);
    return normalized;
}

} // namespace

quint64 DsssModulator::chipsPerSymbol(int code)
{
    return code >= 1 && code <= 30 ? (quint64(1) << code) - 1 : 0;
}

DsssModulator::DsssModulator(SignalObjectFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory))
{
    qRegisterMetaType<DsssWaveformResult>("DsssModule::DsssWaveformResult");
    applyBatch(normalizedDefaults());
    m_thread = QThread::create([this] { workerLoop(); });
    m_thread->setObjectName(QStringLiteral("DsssModulatorThread"));
    m_thread->start(QThread::InheritPriority);
}

DsssModulator::~DsssModulator()
{
    if (m_thread) {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stop = true;
            m_pending = true;
        }
        m_wake.notify_all();
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

double DsssModulator::sampleRate() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_sampleRate;
}

int DsssModulator::sampleLength() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status == 1 ? int(std::min<quint64>(m_payload.wordCount(), quint64(std::numeric_limits<int>::max())))
                         : 0;
}

int DsssModulator::status() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status;
}

QString DsssModulator::lastError() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_lastError;
}

Core::PlaybackPayload DsssModulator::currentPayload() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status == 1 ? m_payload : Core::PlaybackPayload();
}

Core::TxPowerMetrics DsssModulator::powerMetrics() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status == 1 ? m_metrics : Core::TxPowerMetrics();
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
    const double rate = double(chipsPerSymbol(m_code)) * (double(m_oversample) * m_symbolRate);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sampleRate = rate;
}

void DsssModulator::setModulationType(ModulationType type)
{
    if (type == m_modulationType)
        return;
    m_modulationType = type;
    emit modulationTypeChanged();
    if (!m_batch)
        renormalize();
}

void DsssModulator::setFilterType(FilterType_H type)
{
    if (type == m_filterType)
        return;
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
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_lastError = tr("filterAlpha is not editable for the current filterType.");
        }
        emit errorOccurred();
    }
    if (sameDouble(alpha, m_filterAlpha))
        return;
    m_filterAlpha = alpha;
    emit filterAlphaChanged();
    if (!m_batch && filterAlphaEditable())
        renormalize();
}

void DsssModulator::setSymbolRate(double rate)
{
    if (sameDouble(rate, m_symbolRate))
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
    const double whole = double(Corvane::ProfileRules::truncated(seed));
    if (whole == m_sequenceSeed)
        return;
    m_sequenceSeed = whole;
    emit sequenceSeedChanged();
    if (!m_batch)
        renormalize();
}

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
    return sameDouble(m_filterAlpha, d.filterAlpha);
}

bool DsssModulator::resetSymbolRate()
{
    const DsssParams d = normalizedDefaults();
    setSymbolRate(d.symbolRate);
    return sameDouble(m_symbolRate, d.symbolRate);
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

    DsssProfile profile = currentProfile();
    profile.readJson(checked);
    DsssParams normalized;
    normalizedParams(toParams(profile), &normalized);
    applyBatch(normalized);
}

// --- generation -------------------------------------------------------------------

void DsssModulator::setGenerationPlan(const Analog::GenerationPlan &plan)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_plan = plan;
    }
    if (!m_initPending)
        requestGenerateData();
}

void DsssModulator::requestGenerateData()
{
    const DsssProfile profile = currentProfile();
    Core::PlaybackPayload previous;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_request = profile;
        m_status = 0;
        previous = std::move(m_payload);
        m_payload = Core::PlaybackPayload();
        m_metrics = Core::TxPowerMetrics();
        m_pending = true;
    }
    previous.releaseStorage();
    emit statusChanged();
    m_wake.notify_all();
}

void DsssModulator::init()
{
    if (!m_initPending)
        return;
    m_initPending = false;
    const DsssProfile profile = currentProfile();
    Core::PlaybackPayload previous;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_status != 0 || !planLooksUsable(m_plan))
            return;
        m_request = profile;
        previous = std::move(m_payload);
        m_payload = Core::PlaybackPayload();
        m_metrics = Core::TxPowerMetrics();
        m_pending = true;
    }
    previous.releaseStorage();
    m_wake.notify_all();
}

DsssWaveformResult DsssModulator::generateNow() const
{
    Analog::GenerationPlan plan;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        plan = m_plan;
    }
    return generate(currentProfile(), plan);
}

bool DsssModulator::newerRequestPending()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_pending || m_stop;
}

void DsssModulator::workerLoop()
{
    for (;;) {
        DsssProfile request;
        Analog::GenerationPlan plan;
        {
            std::unique_lock<std::mutex> locker(m_mutex);
            m_wake.wait(locker, [this] { return m_pending || m_stop; });
            if (m_stop)
                return;
            m_pending = false;
            request = m_request;
            plan = m_plan;
        }

        DsssWaveformResult result = generate(request, plan);
        if (newerRequestPending()) {
            result.payload.releaseStorage();
            continue;
        }
        Core::TxPowerMetrics metrics;
        if (!result.payload.isEmpty())
            metrics = Core::IPlaybackBusiness::calculateInterleavedIqPowerMetrics(result.payload, 0);
        if (newerRequestPending()) {
            result.payload.releaseStorage();
            continue;
        }

        if (!result.payload.isEmpty()) {
            Core::PlaybackPayload previous;
            double previousRate = 0;
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_lastError.clear();
                m_status = 1;
                previousRate = m_sampleRate;
                m_sampleRate = result.sampleRate;
                previous = std::move(m_payload);
                m_payload = result.payload;
                m_metrics = metrics;
            }
            previous.releaseStorage();
            if (!sameDouble(previousRate, result.sampleRate))
                emit sampleRateChanged();
            emit statusChanged();
        } else {
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                m_lastError = result.error;
                m_metrics = Core::TxPowerMetrics();
            }
            emit errorOccurred();
        }
    }
}

DsssWaveformResult DsssModulator::generate(const DsssProfile &request, const Analog::GenerationPlan &plan) const
{
    DsssParams params;
    normalizedParams(toParams(request), &params);
    DsssWaveformResult result;
    result.profile = toProfile(params);
    result.sampleRate = plan.sampleRate;

    const quint64 estimatedBytes = estimatedSampleCount(params, plan.symbolCount);
    const quint64 estimatedWords = estimatedBytes / 2 + estimatedBytes % 2;
    const quint64 chips = chipsPerSymbol(params.code);
    const double expectedRate = double(params.oversample) * params.symbolRate * double(chips);
    const bool planValid =
        planLooksUsable(plan) && plan.symbolCount > 0 && estimatedWords != 0 && chips != 0
        && std::abs(plan.sampleRate - expectedRate)
               <= 1e-12 * std::max({1.0, std::abs(plan.sampleRate), std::abs(expectedRate)})
        && plan.wordCount >= estimatedWords;
    if (!planValid) {
        result.error = tr("DSSS generation plan is invalid");
        return result;
    }

    QString text;
    Core::PlaybackPayloadReservation reservation =
        Core::PlaybackPayloadReservation::acquire(2 * plan.normalizedWordCount, &text);
    if (!reservation.isValid()) {
        result.error = text;
        return result;
    }

    const TalliskDsssParams record = libraryRecord(params);
    qint32 handle = -1;
    qint32 ret = -1;
    int16_t *samples = nullptr;
    int32_t count = 0;
    {
        Corvane::LibraryLock lock;
        handle = m_factory ? m_factory() : -1;
        if (handle >= 0)
            ret = GenerateDssWaveform(handle, &record, plan.sampleRate, plan.symbolCount, &samples, &count);
    }
    if (ret != 0 || !samples || count <= 0 || count % 2 != 0) {
        Corvane::releaseSignalObject(handle);
        result.error = tr("Call GenerateDssWaveform failed");
        return result;
    }

    result.payload = Corvane::downloadPayloadFromSignal(
        handle, samples, quint64(count), plan.sampleRate, plan.wordCount, plan.normalizedWordCount,
        std::move(reservation),
        {tr("DSSS waveform exceeds generation plan"), tr("Failed to normalize DSSS waveform payload")}, &result.error);
    return result;
}

} // namespace DsssModule
