/*
 * Turns the digital modulation settings into a ready IQ payload on a worker thread. Setters store
 * a value, emit its change signal and run the whole set through normalizedParams; they start no
 * generation. setGenerationPlan, requestGenerateData and init place a snapshot of settings and
 * plan in m_request and wake workerLoop, which calls the library, measures power and spectrum, and
 * publishes the result unless a newer request has arrived. m_mutex guards the request, status,
 * payload, metrics, spectrum, error text and sample rate; the settings themselves are unguarded
 * and reach the worker only through the snapshot.
 */
#include "digitalmodulator.h"

#include "../device/deviceparamsmanager.h"
#include "../library/librarylock.h"
#include "../library/signalpayload.h"
#include "../profiles/profilerules.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <fftw/fftwtransform.h>
#include <tallisk/tallisk.h>
#include <tallisk/waveformlimits.h>
#include <utils/failuretext.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace DigitalModule {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The spectrum covers at most kSpectrumSegments runs of this many samples, 16 * 1024 = 16384 from
// the start of the waveform. The half-length shift in computeSpectrum needs an even count.
constexpr int kSpectrumBins = 1024;
constexpr int kSpectrumSegments = 16;
// Limits for doubles that are cast to 64-bit integers, where a cast out of range is undefined.
// Powers of two are exact as doubles, while INT64_MAX is not.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kModulatorTwoPow64 = 18446744073709551616.0;

using Corvane::ProfileRules::sameValue;

// Centred moving average over `width` bins, ends clamped.
std::vector<double> movingAverage(const std::vector<double> &in, int width)
{
    // A position beyond an end reads the end bin again, so the divisor stays the same everywhere.
    // An even width acts as the next odd one: width 4 gives half = 2 and averages 5 bins.
    const int n = int(in.size());
    const int half = width / 2;
    std::vector<double> out(in.size());
    for (int j = 0; j < n; ++j) {
        double sum = 0;
        for (int k = -half; k <= half; ++k)
            sum += in[size_t(std::clamp(j + k, 0, n - 1))];
        out[size_t(j)] = sum / double(2 * half + 1);
    }
    return out;
}

// Reduces the input to `points` values by keeping the largest of each group, so a narrow peak
// survives. An input that is already short enough comes back unchanged; 2048 values and 1024
// points would give groups of two.
std::vector<double> peakHold(const std::vector<double> &in, int points)
{
    const size_t n = in.size();
    if (n <= size_t(points))
        return in;
    std::vector<double> out(static_cast<size_t>(points));
    for (size_t i = 0; i < size_t(points); ++i) {
        const size_t begin = i * n / size_t(points);
        const size_t end = std::max(begin + 1, (i + 1) * n / size_t(points));
        out[i] = *std::max_element(in.begin() + qint64(begin), in.begin() + qint64(end));
    }
    return out;
}

} // namespace

// Copies the settings into the record the library call takes. The record is zeroed first, so a
// field not assigned here reaches the library as zero, not as stack content.
TalliskDigitalParams libraryRecord(const DigitalModParams &p)
{
    TalliskDigitalParams r{};
    r.modulationType = p.modulationType;
    r.symbolRate = p.symbolRate;
    r.fskDeviation = p.fskDeviation;
    r.pn = p.pn;
    r.sequenceSeed = p.sequenceSeed;
    r.filterType = p.filterType;
    r.filterLength = p.filterLength;
    r.oversample = p.oversample;
    r.filterAlpha = p.filterAlpha;
    return r;
}

// Goes back from plain parameters to a profile. The two enum values are cast without a range
// check, so the caller has to pass numbers that belong to them.
DigitalProfile profileFromParams(const DigitalModParams &params)
{
    DigitalProfile profile;
    profile.SymbolRate = params.symbolRate;
    profile.PN = params.pn;
    profile.FSKDeviation = params.fskDeviation;
    profile.Oversample = params.oversample;
    profile.FilterAlpha = params.filterAlpha;
    profile.FilterLength = params.filterLength;
    profile.SequenceSeed = params.sequenceSeed;
    profile.ModulationType = ModulationType(params.modulationType);
    profile.FilterType = FilterType_H(params.filterType);
    return profile;
}

// Puts the normalized defaults in place before the worker starts, so the thread never sees
// half-set members. No generation is requested here; the worker sleeps until a plan or a request
// comes.
DigitalModulator::DigitalModulator(SignalObjectFactory factory, QObject *parent)
    : QObject(parent), m_factory(std::move(factory))
{
    qRegisterMetaType<DigitalSpectrumResult>("DigitalModule::DigitalSpectrumResult");
    DigitalModParams defaults;
    defaultParams(&defaults);
    DigitalModParams normalized;
    normalizedParams(defaults, &normalized);
    applyInternal(normalized);
    m_thread = QThread::create([this] { workerLoop(); });
    m_thread->setObjectName(QStringLiteral("DigitalModulatorThread"));
    m_thread->start(QThread::InheritPriority);
}

// Raises m_quit under the mutex so that the waiting worker cannot miss it, then waits for the
// thread. A library call in progress is not interrupted, so this can block until it returns; its
// result is then not published.
DigitalModulator::~DigitalModulator()
{
    if (m_thread) {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_quit = true;
            m_pending = true;
        }
        m_wake.notify_all();
        m_thread->wait();
        delete m_thread;
    }
    // Cleared only after the thread has ended, because the worker calls the factory without
    // holding m_mutex.
    m_factory = nullptr;
    std::lock_guard<std::mutex> locker(m_mutex);
    m_spectrum = {};
    m_payload = Core::PlaybackPayload();
}

// --- Published state -------------------------------------------------------------------

double DigitalModulator::sampleRate() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_sampleRate;
}

// Counts 16-bit words, not IQ samples, so 1000 samples report 2000. It is 0 while no waveform is
// ready and stops at INT_MAX for larger payloads.
int DigitalModulator::sampleLength() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status != 0 ? int(std::min<quint64>(m_payload.wordCount(), INT_MAX)) : 0;
}

int DigitalModulator::status() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status;
}

QString DigitalModulator::lastError() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_lastError;
}

// Empty while the status is 0, so a caller never gets the waveform of settings that have been
// replaced.
Core::PlaybackPayload DigitalModulator::currentPayload() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status != 0 ? m_payload : Core::PlaybackPayload();
}

Core::TxPowerMetrics DigitalModulator::powerMetrics() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status != 0 ? m_metrics : Core::TxPowerMetrics();
}

bool DigitalModulator::hasPayloadStorage() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_status != 0 && m_payload.hasStorage();
}

DigitalSpectrumResult DigitalModulator::spectrumResult() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_spectrum;
}

// Copies the first `samples` IQ pairs, or everything available when the number is below 1 or too
// large. The mutex stays held during the copy, which keeps a new request from taking the payload
// out and releasing its storage meanwhile.
QVector<short> DigitalModulator::leadingIqSamples(qint64 samples) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    QVector<short> out;
    if (m_status == 0)
        return out;
    m_payload.withStorageView([&](const short *words, quint64 count) {
        // Half of INT_MAX is the most pairs whose word count 2 * n still fits the int that QVector
        // is resized with.
        const qint64 available = qint64(std::min<quint64>(count / 2, quint64(INT_MAX / 2)));
        const qint64 n = samples >= 1 && samples <= available ? samples : available;
        out.resize(int(2 * n));
        std::memcpy(out.data(), words, size_t(2 * n) * sizeof(short));
        return true;
    });
    return out;
}

// requestGenerateData and init call this with m_mutex held, so it must not lock: std::mutex is not
// recursive.
DigitalProfile DigitalModulator::currentProfile() const
{
    DigitalProfile p;
    p.SymbolRate = m_symbolRate;
    p.PN = m_pn;
    p.FSKDeviation = m_fskDeviation;
    p.Oversample = m_oversample;
    p.FilterAlpha = m_filterAlpha;
    p.FilterLength = m_filterLength;
    p.SequenceSeed = int(m_sequenceSeed);
    p.ModulationType = ModulationType(m_modulationType);
    p.FilterType = FilterType_H(m_filterType);
    return p;
}

QJsonObject DigitalModulator::saveProfileJson() const
{
    return currentProfile().toJson();
}

// Reads the JSON over the current settings, then normalizes and applies the result in one go. It
// starts no generation; the caller has to request one.
void DigitalModulator::loadProfileJson(const QJsonObject &json)
{
    QJsonObject known = json;
    // A name that the enum does not have is logged and taken out of the copy, so readJson does not
    // get to see it.
    const auto checkEnum = [&known](const char *key, const QMetaEnum &meta, const char *warning) {
        const QString name = QLatin1String(key);
        if (!known.contains(name))
            return;
        const QString text = known.value(name).toString();
        bool ok = false;
        meta.keyToValue(text.toLatin1().constData(), &ok);
        if (!ok) {
            qWarning().noquote() << warning + text;
            known.remove(name);
        }
    };
    checkEnum("ModulationType", QMetaEnum::fromType<ModulationType>(), "invalid modulationType ");
    checkEnum("FilterType", QMetaEnum::fromType<FilterType_H>(), "invalid filterType ");
    DigitalProfile profile = currentProfile();
    profile.readJson(known);
    DigitalModParams normalized;
    normalizedParams(makeDigitalModParams(profile), &normalized);
    applyInternal(normalized);
}

// --- Setters ---------------------------------------------------------------------------

void DigitalModulator::setModulationType(ModulationType type)
{
    if (m_modulationType == int(type))
        return;
    const bool wasFsk = isFskType(m_modulationType);
    m_modulationType = int(type);
    if (isFskType(type) && !sameValue(m_fskDeviation, m_symbolRate)) {
        m_fskDeviation = m_symbolRate;
        emit fskDeviationChanged();
    }
    emit modulationTypeChanged();
    if (wasFsk != isFskType(type))
        emit fskDeviationEditableChanged();
    if (!m_internal)
        revalidate();
}

void DigitalModulator::setFilterType(FilterType_H type)
{
    if (m_filterType == int(type))
        return;
    const bool wasEditable = isFilterAlphaType(m_filterType);
    m_filterType = int(type);
    emit filterTypeChanged();
    if (wasEditable != isFilterAlphaType(type))
        emit filterAlphaEditableChanged();
    if (!m_internal)
        revalidate();
}

// An edit is refused with an error when the filter type takes no alpha, but an unchanged value
// returns before that without one. applyInternal gets past the refusal through m_internal, since
// it has to store a complete set whatever the filter.
void DigitalModulator::setFilterAlpha(double alpha)
{
    if (sameValue(m_filterAlpha, alpha))
        return;
    if (!isFilterAlphaType(m_filterType) && !m_internal) {
        setLastError(tr("filterAlpha is not editable for the current filterType."));
        emit errorOccurred();
        return;
    }
    m_filterAlpha = alpha;
    emit filterAlphaChanged();
    if (!m_internal)
        revalidate();
}

void DigitalModulator::setSymbolRate(double rate)
{
    if (sameValue(m_symbolRate, rate))
        return;
    m_symbolRate = rate;
    // This is the nominal rate, for example 8 * 1 MHz = 8 MHz. A published waveform replaces it
    // with the rate of its plan, which can be higher for FSK.
    setSampleRateValue(m_oversample * rate);
    // For FSK the deviation follows every change of the symbol rate, overwriting a value the user
    // entered before.
    if (isFskType(m_modulationType) && !sameValue(m_fskDeviation, rate)) {
        m_fskDeviation = rate;
        emit fskDeviationChanged();
    }
    emit symbolRateChanged();
    emit sampleRateChanged();
    if (!m_internal)
        revalidate();
}

void DigitalModulator::setOversample(int oversample)
{
    // Any input becomes an even number from 2 to 32 with no error: 7 gives 6, 1 gives 2 and 40
    // gives 32. The comparison comes after this, so 7 changes nothing when 6 is set.
    oversample = std::clamp(oversample, 2, 32);
    oversample -= oversample % 2;
    if (oversample == m_oversample)
        return;
    m_oversample = oversample;
    setSampleRateValue(oversample * m_symbolRate);
    emit oversampleChanged();
    emit sampleRateChanged();
    if (!m_internal)
        revalidate();
}

void DigitalModulator::setFilterLength(int length)
{
    if (length == m_filterLength)
        return;
    m_filterLength = length;
    emit filterLengthChanged();
    if (!m_internal)
        revalidate();
}

void DigitalModulator::setPn(int pn)
{
    if (pn == m_pn)
        return;
    m_pn = pn;
    emit pnChanged();
    if (!m_internal)
        revalidate();
}

// Brings any double to a whole number from 1 to 2147483647, so that the cast to int in
// currentProfile stays in range. NaN and minus infinity give 1, as does 0.5, and 7.9 gives 7.
void DigitalModulator::setSequenceSeed(double seed)
{
    double value;
    if (std::isnan(seed) || seed == -INFINITY)
        value = 1;
    else if (seed == INFINITY)
        value = 2147483647.0;
    else
        value = std::trunc(std::clamp(seed, 1.0, 2147483647.0));
    if (sameValue(value, m_sequenceSeed))
        return;
    m_sequenceSeed = value;
    emit sequenceSeedChanged();
    if (!m_internal)
        revalidate();
}

// Editable for FSK types only; otherwise the value stays and errorOccurred is emitted. As with
// filterAlpha, applyInternal passes this test through m_internal.
void DigitalModulator::setFskDeviation(double deviation)
{
    if (sameValue(m_fskDeviation, deviation))
        return;
    if (!isFskType(m_modulationType) && !m_internal) {
        setLastError(tr("fskDeviation is not editable for the current modulationType."));
        emit errorOccurred();
        return;
    }
    m_fskDeviation = deviation;
    emit fskDeviationChanged();
    if (!m_internal)
        revalidate();
}

// Normalizes the whole set after a single edit, since one setting can limit another. Setters whose
// value is already right return at once; a corrected one emits its signal again, so listeners may
// see the entered value first and the corrected one after it.
void DigitalModulator::revalidate()
{
    DigitalModParams normalized;
    normalizedParams(makeDigitalModParams(currentProfile()), &normalized);
    applyInternal(normalized);
}

// Applies a set that is already normalized. m_internal keeps each setter from starting another
// revalidate on a half-applied set, and so ends the recursion. Signals are still emitted, and a
// setter called from a directly connected slot meanwhile is not normalized either.
void DigitalModulator::applyInternal(const DigitalModParams &p)
{
    // The previous value is restored at the end, not false, so a nested call leaves the flag
    // raised for the outer one.
    const bool outer = m_internal;
    m_internal = true;
    setModulationType(ModulationType(p.modulationType));
    setFilterType(FilterType_H(p.filterType));
    setFilterAlpha(p.filterAlpha);
    setSymbolRate(p.symbolRate);
    // Has to follow the modulation type and the symbol rate, as both setters overwrite the
    // deviation for FSK.
    setFskDeviation(p.fskDeviation);
    setOversample(p.oversample);
    setFilterLength(p.filterLength);
    setSequenceSeed(p.sequenceSeed);
    setPn(p.pn);
    m_internal = outer;
}

// Sets all settings to the normalized defaults but requests no new waveform, so a payload already
// published stays as it is.
void DigitalModulator::resetSettings()
{
    DigitalModParams defaults;
    defaultParams(&defaults);
    DigitalModParams normalized;
    normalizedParams(defaults, &normalized);
    applyInternal(normalized);
}

namespace {
DigitalModParams defaults()
{
    DigitalModParams p;
    defaultParams(&p);
    return p;
}
} // namespace

// Like the other single resets below, goes through the public setter and reports whether the
// default is really in place afterwards, because normalization may move the value again.
bool DigitalModulator::resetModulationType()
{
    setModulationType(ModulationType(defaults().modulationType));
    return m_modulationType == defaults().modulationType;
}

bool DigitalModulator::resetFilterType()
{
    setFilterType(FilterType_H(defaults().filterType));
    return m_filterType == defaults().filterType;
}

// Returns false, after the setter's error, when the current filter type takes no alpha and the
// value differs from the default.
bool DigitalModulator::resetFilterAlpha()
{
    setFilterAlpha(defaults().filterAlpha);
    return sameValue(m_filterAlpha, defaults().filterAlpha);
}

bool DigitalModulator::resetSymbolRate()
{
    setSymbolRate(defaults().symbolRate);
    return sameValue(m_symbolRate, defaults().symbolRate);
}

bool DigitalModulator::resetOversample()
{
    setOversample(defaults().oversample);
    return m_oversample == defaults().oversample;
}

bool DigitalModulator::resetFilterLength()
{
    setFilterLength(defaults().filterLength);
    return m_filterLength == defaults().filterLength;
}

bool DigitalModulator::resetPn()
{
    setPn(defaults().pn);
    return m_pn == defaults().pn;
}

bool DigitalModulator::resetSequenceSeed()
{
    setSequenceSeed(defaults().sequenceSeed);
    return sameValue(m_sequenceSeed, defaults().sequenceSeed);
}

// Outside FSK a deviation that differs from the default cannot be reset: the setter refuses it and
// the result is false.
bool DigitalModulator::resetFskDeviation()
{
    setFskDeviation(defaults().fskDeviation);
    return sameValue(m_fskDeviation, defaults().fskDeviation);
}

// Locked, unlike the other settings, because the worker also writes the sample rate when it
// publishes.
void DigitalModulator::setSampleRateValue(double rate)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sampleRate = rate;
}

void DigitalModulator::setLastError(const QString &text)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_lastError = text;
}

// --- Requests --------------------------------------------------------------------------

void DigitalModulator::setGenerationPlan(const Analog::GenerationPlan &plan)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_request.plan = plan;
    }
    if (!m_initPending)
        requestGenerateData();
}

// Withdraws the current waveform and wakes the worker. There is one request slot, so several
// requests made during a generation collapse into one run with the latest settings and plan.
void DigitalModulator::requestGenerateData()
{
    Core::PlaybackPayload taken;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_request.profile = currentProfile();
        m_status = 0;
        taken = std::exchange(m_payload, Core::PlaybackPayload());
        m_metrics = {};
        m_spectrum = {};
        // With the status: a generation that ends from here on sees it overtaken and
        // cannot publish the previous settings' waveform as ready.
        m_pending = true;
    }
    // Released outside the lock, so that freeing a large waveform does not hold up the worker or
    // the getters. The signal below also waits for the unlock, since a slot may call a getter that
    // locks.
    taken.releaseStorage();
    emit statusChanged();
    m_wake.notify_all();
}

// Runs the first generation, once. The flag is cleared even when the plan stored so far is not
// usable; a later setGenerationPlan then starts the generation itself.
void DigitalModulator::init()
{
    if (!m_initPending)
        return;
    m_initPending = false;
    Core::PlaybackPayload taken;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        const Analog::GenerationPlan &plan = m_request.plan;
        // Written as a negation so that a NaN rate is turned away as well. With the status known
        // to be 0 here, no statusChanged is needed further down.
        if (m_status != 0 || !(plan.sampleRate > 0) || plan.wordCount == 0
            || plan.normalizedWordCount < plan.wordCount)
            return;
        m_request.profile = currentProfile();
        taken = std::exchange(m_payload, Core::PlaybackPayload());
        m_metrics = {};
        m_spectrum = {};
        m_pending = true;
    }
    taken.releaseStorage();
    m_wake.notify_all();
}

// Lets the worker skip work whose result would be dropped. The answer can be out of date as soon
// as the lock is released, so publishing tests the flags again under its own lock.
bool DigitalModulator::newerRequestPending()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_pending || m_quit;
}

// --- Worker ----------------------------------------------------------------------------

void DigitalModulator::workerLoop()
{
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> locker(m_mutex);
            m_wake.wait(locker, [this] { return m_pending || m_quit; });
            if (m_quit)
                return;
            // Cleared in the same locked step that copies the request. A request made later sets
            // it again, which marks the running generation as overtaken and makes the loop run
            // once more.
            m_pending = false;
            request = m_request;
        }

        const DigitalModParams params = makeDigitalModParams(request.profile);
        const double fs = request.plan.sampleRate;
        const qint64 symbols = request.plan.symbolCount;
        const quint64 W = request.plan.wordCount;
        const quint64 N = request.plan.normalizedWordCount;
        const bool fsk = isFskType(params.modulationType);

        // An FSK plan may run faster than oversample * symbolRate, and the samples per symbol grow
        // with it: 20 MHz at 1 MHz and oversample 8 gives 20, not 8.
        double samplesPerSymbol = params.oversample;
        if (fsk && params.symbolRate > 0)
            samplesPerSymbol = std::max(fs / params.symbolRate, double(params.oversample));
        const double product = double(symbols) * samplesPerSymbol * 4.0;
        // Beyond 2^63 bytes no plan can hold the waveform: such an estimate only has to fail the check below.
        quint64 estimatedBytes = 0;
        if (symbols >= 1 && product > 0 && product <= kModulatorTwoPow64)
            estimatedBytes = product < kTwoPow63 ? quint64(std::ceil(product)) : quint64(INT64_MAX);
        const quint64 estimatedWords = estimatedBytes / 2 + estimatedBytes % 2;

        QString error;
        // N is a count of 16-bit words, so the reservation below takes 2 * N bytes; the bound of
        // 2^63 keeps that product within 64 bits.
        const bool planFits = fs > 0 && W > 0 && N >= W && double(N) < kTwoPow63;
        // In the test below the range of `symbols` is checked first, because the limit check and
        // the library call take it as a 32-bit number.
        const TalliskDigitalParams record = libraryRecord(params);
        // A plan the library would refuse claims no memory and makes no call.
        const bool withinLibrary = symbols >= 1 && symbols <= INT32_MAX
                                   && Tallisk::checkDigitalLimits(record, fs, qint32(symbols))
                                          == Tallisk::LimitCheck::Within;
        Core::PlaybackPayloadReservation reservation;
        if (withinLibrary)
            reservation = Core::PlaybackPayloadReservation::acquire(planFits ? 2 * N : 0, &error);
        else
            error = tr("Digital waveform exceeds the algorithm library's limits");

        const double u = params.oversample * params.symbolRate;
        // FSK needs room for its deviation: with 1 MHz for both deviation and symbol rate and
        // oversample 4, fs must reach max(8 MHz, 4 MHz) = 8 MHz. The other types need fs equal to
        // oversample * symbolRate apart from rounding.
        const bool rateAccepted = fsk ? fs >= std::max(4 * (params.fskDeviation + params.symbolRate), u)
                                      : std::abs(fs - u) <= 1e-12 * std::max({1.0, std::abs(fs), std::abs(u)});

        Core::PlaybackPayload payload;
        Core::TxPowerMetrics metrics;
        DigitalSpectrumResult spectrum;
        // An exception that left the thread function would end the process, so each one is turned
        // into a failed generation.
        try {
            if (planFits && symbols > 0 && rateAccepted && estimatedWords > 0 && estimatedWords <= W
                && reservation.isValid()) {
                // From here on an empty error means that no step has given a reason yet, which the
                // failure branch relies on.
                error.clear();
                qint32 handle = -1;
                qint32 result = -1;
                int16_t *samples = nullptr;
                int32_t count = 0;
                {
                    // The lock covers making the signal object and filling it as one step, and
                    // ends with this block, before the samples are converted.
                    Corvane::LibraryLock lock;
                    handle = m_factory ? m_factory() : -1;
                    if (handle >= 0) {
                        result = GenerateDigitalModWaveform(handle, &record, fs, qint32(symbols), &samples, &count);
                    }
                }
                if (handle >= 0 && result == 0 && samples && count >= 1) {
                    qDebug() << "Digital final size = " << 2 * qint64(count) << "sampleRate =" << fs;
                    // The reservation made before the library call moves on with the samples. A
                    // failure here leaves its reason in `error`, and an empty payload is published
                    // as a failure below.
                    payload = Corvane::downloadPayloadFromSignal(handle, samples, quint64(count), fs, W, N,
                                                                 std::move(reservation),
                                                                 {tr("Digital waveform exceeds generation plan"),
                                                                  tr("Failed to normalize Digital waveform payload")},
                                                                 &error);
                } else {
                    // Also reached with a negative handle, when the factory made no object.
                    Corvane::releaseSignalObject(handle);
                    // Without the instrument's identity the waveform waits for it, with no error.
                    if (error.isEmpty() && handle != DeviceUtils::DeviceParamsManager::kNoIdentity)
                        error = tr("Call GenerateDigitalModWaveform failed");
                }
            } else if (error.isEmpty()) {
                // Used only when no earlier step left a text. It therefore also stands for a
                // refused rate or an estimate that is larger than the plan's word count.
                error = tr("Digital waveform reservation is invalid");
            }

            // Power and spectrum walk through the samples, so they are skipped when a newer
            // request will discard them anyway.
            if (!newerRequestPending()) {
                payload.withStorageView([&](const short *words, quint64 count) {
                    metrics = Core::IPlaybackBusiness::calculateInterleavedIqPowerMetrics(words, qint64(count), 0);
                    spectrum = computeSpectrum(words, qint64(count), fs);
                    return true;
                });
            }
        } catch (...) {
            // The page shows why, as for any other failed generation.
            payload = Core::PlaybackPayload();
            metrics = {};
            spectrum = {};
            error = Utils::failureText();
        }

        if (!newerRequestPending()) {
            Core::PlaybackPayload replaced;
            bool published = false;
            bool rateChanged = false;
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                // The deciding test: a request may have come in since the one above. It shares the
                // lock with the writes below, so an overtaken waveform cannot be marked ready.
                if (!m_pending && !m_quit) {
                    published = true;
                    if (!payload.isEmpty()) {
                        m_lastError.clear();
                        m_status = 1;
                        rateChanged = !sameValue(m_sampleRate, fs);
                        m_sampleRate = fs;
                        replaced = std::exchange(m_payload, payload);
                        m_metrics = metrics;
                        m_spectrum = spectrum;
                    } else {
                        // The status is not touched: it is already 0, because requestGenerateData
                        // sets it so and init goes on only when it is.
                        m_lastError = error;
                        m_metrics = {};
                        m_spectrum = {};
                    }
                }
            }
            replaced.releaseStorage();
            // Emitted from the worker thread and after the unlock, so that a directly connected
            // slot can call the getters without a deadlock.
            if (published) {
                if (!payload.isEmpty()) {
                    if (rateChanged)
                        emit sampleRateChanged();
                    emit statusChanged();
                    emit spectrumDataChanged();
                } else {
                    emit errorOccurred();
                }
            }
        }
        payload = Core::PlaybackPayload();
    }
}

// --- Spectrum --------------------------------------------------------------------------

std::vector<double> DigitalModulator::blackmanNuttallWindow(int length)
{
    // The formula divides by length - 1, so lengths 0 and 1 are answered before it. The weights
    // rise from about 0.00036 at both ends to 1 in the middle.
    if (length <= 0)
        return {};
    if (length == 1)
        return {1.0};
    std::vector<double> w(static_cast<size_t>(length));
    for (int k = 0; k < length; ++k) {
        const double t = 2 * kPi * k / double(length - 1);
        w[size_t(k)] = 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2 * t) - 0.0106411 * std::cos(3 * t);
    }
    return w;
}

// Transforms in the buffer of the transform object and copies the result back. It adds no scaling;
// computeSpectrum divides by the window sum instead. Fewer than two values are their own
// transform.
void DigitalModulator::fftInPlace(std::vector<std::complex<double>> &data)
{
    if (data.size() < 2)
        return;
    Fftw::Transform<double> transform(data.size(), Fftw::Forward);
    std::copy(data.begin(), data.end(), transform.data());
    transform.forward();
    std::copy(transform.data(), transform.data() + data.size(), data.begin());
}

// Averages the power of consecutive windowed segments and returns levels in dB over the frequency.
// Without data, with an odd word count, fewer than two samples or no positive rate, the result
// stays at its defaults.
DigitalSpectrumResult DigitalModulator::computeSpectrum(const short *words, qint64 wordCount, double sampleRate)
{
    DigitalSpectrumResult result;
    if (!words || !(sampleRate > 0) || wordCount < 4 || wordCount % 2 != 0)
        return result;
    const int B = kSpectrumBins;
    const std::vector<double> window = blackmanNuttallWindow(B);
    const qint64 samples = wordCount / 2;
    std::vector<double> power(static_cast<size_t>(B), 0.0);
    std::vector<std::complex<double>> x(static_cast<size_t>(B));
    bool used = false;
    const double fullScale = 32767.0 * 32767.0;
    for (int s = 0; s < kSpectrumSegments; ++s) {
        const qint64 first = qint64(s) * B;
        // The samples left for this segment: 1500 samples give 1024, then 476, then 0. The rest of
        // a short segment is filled with zeros.
        const int m = int(std::clamp<qint64>(samples - first, 0, B));
        double wsum = 0;
        for (int k = 0; k < B; ++k) {
            if (k < m) {
                const qint64 i = first + k;
                x[size_t(k)] = std::complex<double>(words[2 * i], words[2 * i + 1]) * window[size_t(k)];
                // Only weights that met a sample are summed, so a short segment is scaled by its
                // own part of the window. A segment with no samples has the sum 0 and is left out,
                // which also avoids dividing by zero.
                wsum += window[size_t(k)];
            } else {
                x[size_t(k)] = 0;
            }
        }
        if (!(wsum > 0))
            continue;
        fftInPlace(x);
        // Puts the negative frequencies first: j = 0 reads bin 512 and j = 512 reads bin 0, the
        // zero frequency. After the division, a tone of amplitude 32767 centred on a bin has a
        // power of 1 in a segment.
        for (int j = 0; j < B; ++j)
            power[size_t(j)] += std::norm(x[size_t((j + B / 2) % B)]) / (wsum * wsum * fullScale);
        used = true;
    }
    if (!used)
        return result;
    for (double &p : power)
        p *= 1.0 / kSpectrumSegments;

    const double binWidth = sampleRate / B;
    const double rbw = 1.8851 * sampleRate / B;
    // The sample rate cancels out: the ratio is 1.8851 at any rate, so k is 2. Power is then
    // averaged over 3 bins and multiplied by 2, giving the power within the resolution bandwidth,
    // not within one bin.
    const long k = std::max(1L, std::lround(rbw / binWidth));
    power = movingAverage(power, int(k / 2) * 2 + 1);
    for (double &p : power)
        p *= double(k);
    // With kSpectrumBins values going in and the same number asked for, this returns the input as
    // it is; it takes effect only if the two counts differ.
    power = peakHold(power, B);

    std::vector<double> levels(power.size());
    // The floor of 1e-15 keeps the logarithm finite for empty bins; with the offset the lowest
    // level is -150 + 6 = -144 dB.
    for (size_t j = 0; j < power.size(); ++j)
        levels[j] = 10 * std::log10(std::max(power[j], 1e-15)) + 6.0;
    // This second smoothing works on decibel values, unlike the one above on linear power.
    levels = movingAverage(levels, 3);

    const int points = int(levels.size());
    result.frequencies.resize(points);
    result.levels.resize(points);
    for (int j = 0; j < points; ++j) {
        // Both ends are included, so 1024 points span 1023 steps: 10.23 MHz gives -5.115 to +5.115
        // MHz in steps of 10 kHz.
        result.frequencies[j] = -sampleRate / 2 + j * sampleRate / double(points - 1);
        result.levels[j] = levels[size_t(j)];
    }
    result.rbw = rbw;
    result.fftSize = B;
    result.binCount = points;
    return result;
}

} // namespace DigitalModule
