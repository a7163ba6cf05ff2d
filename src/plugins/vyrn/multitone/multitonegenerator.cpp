/*
 * Keeps the multitone settings and plan and turns them into a published period on a worker thread.
 * Setters funnel through applyProfile, which only stores and announces; a synthesis starts through
 * requestRegeneration, called directly, by setPlan or by init. That call raises m_generation,
 * clears the old result and wakes workerLoop, which copies its inputs, computes unlocked and
 * publishes only if the generation is still its own. m_mutex guards the settings, plan, results
 * and the dirty and quit flags, and is released before any signal goes out.
 */
#include "multitonegenerator.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <utils/failuretext.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonValue>
#include <QMetaProperty>
#include <QThread>

namespace MultitoneModule {
namespace {

// Visits the properties the profile itself declares, so a property added there joins both the
// saving and the restoring of JSON without a change here.
template <typename Fn>
void forEachField(Fn fn)
{
    const QMetaObject &meta = MultitoneGeneratorProfile::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        fn(meta.property(i));
}

} // namespace

MultitoneGenerator::MultitoneGenerator(QObject *parent)
    : QObject(parent)
{
}

MultitoneGenerator::~MultitoneGenerator()
{
    if (!m_thread)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Raising the generation makes the running synthesis's token stale, while m_quit ends the
        // loop at its next wait. Both are needed for a prompt join.
        ++m_generation;
        m_quit = true;
        m_dirty = true;
    }
    m_wake.notify_all();
    // Takes effect only once workerLoop has returned, because until then the thread's event loop
    // is blocked inside it.
    m_thread->quit();
    // The worker uses the mutex, the condition variable and the results, so it must have ended
    // before these members are destroyed.
    m_thread->wait();
}

// The worker thread starts with the first synthesis asked for.
void MultitoneGenerator::ensureThread()
{
    if (m_thread)
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("MultitoneGeneratorThread"));
    // The direct connection runs startWorker on the new thread. m_thread is already set by then,
    // as the thread starts only on the next line.
    connect(m_thread, &QThread::started, this, [this] { startWorker(); }, Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

// The generator does not live on the worker thread, so a call queued to it would run elsewhere.
// The thread's event dispatcher does live there and serves as the target.
void MultitoneGenerator::startWorker()
{
    // The loop occupies the worker thread's event loop until the generator goes.
    QMetaObject::invokeMethod(QAbstractEventDispatcher::instance(m_thread), [this] { workerLoop(); },
                              Qt::QueuedConnection);
}

// Each reader copies one value under the lock, so two calls in a row can straddle a new result.
// sampleRate() followed by sampleCount() may mix two periods, whereas summary() takes both from
// one.
#define MULTITONE_READER(type, name, expression)                                                                     \
    type MultitoneGenerator::name() const                                                                            \
    {                                                                                                                \
        std::lock_guard lock(m_mutex);                                                                               \
        return expression;                                                                                           \
    }
MULTITONE_READER(int, phaseMode, m_settings.PhaseMode)
MULTITONE_READER(double, fixedPhaseOffset, m_settings.FixedPhaseOffset)
MULTITONE_READER(uint, seed, m_settings.Seed)
MULTITONE_READER(double, notchWidth, m_settings.NotchWidth)
MULTITONE_READER(int, count, m_settings.Count)
MULTITONE_READER(double, freqSpacing, m_settings.FreqSpacing)
MULTITONE_READER(bool, discreteKeepToneMode, m_settings.DiscreteKeepToneMode)
MULTITONE_READER(bool, evenCountCenterToneMask, m_settings.EvenCountCenterToneMask)
MULTITONE_READER(QStringList, enabledToneIndices, m_settings.EnabledToneIndices)
MULTITONE_READER(double, sampleRate, m_summary.sampleRate)
MULTITONE_READER(qulonglong, sampleCount, m_summary.sampleCount)
MULTITONE_READER(int, status, m_status)
MULTITONE_READER(QString, lastError, m_lastError)
MULTITONE_READER(MultitoneGeneratorProfile, profile, m_settings)
MULTITONE_READER(MultitonePlan, plan, m_plan)
MULTITONE_READER(Core::PlaybackPayload, payload, m_status == 1 ? m_payload : Core::PlaybackPayload())
MULTITONE_READER(Core::TxPowerMetrics, powerMetrics, m_status == 1 ? m_metrics : Core::TxPowerMetrics())
MULTITONE_READER(MultitoneSummary, summary, m_summary)
MULTITONE_READER(MultitoneSpectrum, spectrum, m_spectrum)
#undef MULTITONE_READER

bool MultitoneGenerator::applyProfile(const MultitoneGeneratorProfile &input)
{
    MultitoneGeneratorProfile next = normalizedProfile(input);
    // The tone list is checked last, against the comb that the already normalised settings
    // produce.
    next.EnabledToneIndices =
            normalizeEnabledToneIndices(next.EnabledToneIndices, buildCandidateTones(next), next.DiscreteKeepToneMode);

    // In the order the change signals go out.
    bool changed[9] = {};
    {
        // Comparing and storing share one lock, so the flags describe exactly the step from the
        // old profile to the new one.
        std::lock_guard lock(m_mutex);
        const MultitoneGeneratorProfile &now = m_settings;
        changed[0] = now.PhaseMode != next.PhaseMode;
        changed[1] = !(now.FixedPhaseOffset == next.FixedPhaseOffset);
        changed[2] = now.Seed != next.Seed;
        changed[3] = !(now.NotchWidth == next.NotchWidth);
        changed[4] = now.Count != next.Count;
        changed[5] = !(now.FreqSpacing == next.FreqSpacing);
        changed[6] = now.DiscreteKeepToneMode != next.DiscreteKeepToneMode;
        changed[7] = now.EvenCountCenterToneMask != next.EvenCountCenterToneMask;
        changed[8] = now.EnabledToneIndices != next.EnabledToneIndices;
        m_settings = next;
    }
    // The order must match the indices of changed[] above; a new field needs an entry in both and
    // a larger size.
    void (MultitoneGenerator::*const signalsInOrder[9])() = {
            &MultitoneGenerator::phaseModeChanged,      &MultitoneGenerator::fixedPhaseOffsetChanged,
            &MultitoneGenerator::seedChanged,           &MultitoneGenerator::notchWidthChanged,
            &MultitoneGenerator::countChanged,          &MultitoneGenerator::freqSpacingChanged,
            &MultitoneGenerator::discreteKeepToneModeChanged, &MultitoneGenerator::evenCountCenterToneMaskChanged,
            &MultitoneGenerator::enabledToneIndicesChanged};
    bool any = false;
    // Signals follow the unlock because the mutex is not recursive and a directly connected slot
    // may call a reader. Such a slot already sees the whole new profile, not just the field
    // announced.
    for (int i = 0; i < 9; ++i) {
        if (changed[i]) {
            any = true;
            // Taken out first: GCC's bounds check misreads an indexed member-function
            // pointer used in place, and the sanitizer build then stops here.
            const auto signal = signalsInOrder[i];
            emit(this->*signal)();
        }
    }
    return any;
}

void MultitoneGenerator::setPhaseMode(int mode)
{
    // Like the other setters, this edits a copy of the whole profile and lets applyProfile
    // normalise it. Reading and storing lock separately, so setters that overlap on different
    // threads could overwrite each other's field.
    MultitoneGeneratorProfile next = profile();
    next.PhaseMode = mode;
    applyProfile(next);
}

void MultitoneGenerator::setFixedPhaseOffset(double offset)
{
    MultitoneGeneratorProfile next = profile();
    next.FixedPhaseOffset = offset;
    applyProfile(next);
}

void MultitoneGenerator::setSeed(uint seed)
{
    MultitoneGeneratorProfile next = profile();
    next.Seed = seed;
    applyProfile(next);
}

void MultitoneGenerator::setNotchWidth(double width)
{
    MultitoneGeneratorProfile next = profile();
    next.NotchWidth = width;
    applyProfile(next);
}

void MultitoneGenerator::setCount(int count)
{
    MultitoneGeneratorProfile next = profile();
    const int clamped = std::clamp(count, 2, 1024);
    if (clamped != next.Count) {
        // Tone indices refer to the comb of the old count, so both combs are built to carry the
        // selection over. Out-of-range counts are clamped first: 1 becomes 2 and 5000 becomes
        // 1024, and if that equals the present count no remapping takes place.
        const QVector<CandidateTone> before = buildCandidateTones(next);
        next.Count = clamped;
        next.EnabledToneIndices = remapEnabledToneIndices(next.EnabledToneIndices, before, buildCandidateTones(next));
    }
    applyProfile(next);
}

void MultitoneGenerator::setFreqSpacing(double spacing)
{
    MultitoneGeneratorProfile next = profile();
    next.FreqSpacing = std::max(spacing, 1000.0);
    applyProfile(next);
}

void MultitoneGenerator::setDiscreteKeepToneMode(bool on)
{
    MultitoneGeneratorProfile next = profile();
    // Switching to discrete mode with nothing listed plays the whole comb, not silence.
    if (on && !next.DiscreteKeepToneMode && next.EnabledToneIndices.isEmpty())
        next.EnabledToneIndices = allToneIndices(buildCandidateTones(next));
    next.DiscreteKeepToneMode = on;
    applyProfile(next);
}

void MultitoneGenerator::setEvenCountCenterToneMask(bool enabled)
{
    MultitoneGeneratorProfile next = profile();
    next.EvenCountCenterToneMask = enabled;
    applyProfile(next);
}

void MultitoneGenerator::setEnabledToneIndices(const QStringList &indices)
{
    MultitoneGeneratorProfile next = profile();
    next.EnabledToneIndices = indices;
    applyProfile(next);
}

void MultitoneGenerator::resetToDefaults()
{
    applyProfile(MultitoneGeneratorProfile());
}

QJsonObject MultitoneGenerator::profileJson() const
{
    const MultitoneGeneratorProfile settings = profile();
    QJsonObject json;
    forEachField([&](const QMetaProperty &field) {
        json.insert(QLatin1String(field.name()), QJsonValue::fromVariant(field.readOnGadget(&settings)));
    });
    return json;
}

void MultitoneGenerator::setProfileJson(const QJsonObject &json)
{
    MultitoneGeneratorProfile restored;
    // A missing key writes the field's zero value; a value that does not convert keeps the default.
    forEachField([&](const QMetaProperty &field) {
        field.writeOnGadget(&restored, json.value(QLatin1String(field.name())).toVariant());
    });
    const auto absent = [&json](const char *key) {
        const QJsonValue value = json.value(QLatin1String(key));
        return value.isUndefined() || value.isNull();
    };
    // An absent key has just written false, so discrete mode is switched on here explicitly. JSON
    // null counts as absent too.
    if (absent("DiscreteKeepToneMode"))
        restored.DiscreteKeepToneMode = true;
    restored = normalizedProfile(restored);
    // Only a missing list selects the whole comb; a list saved as empty is passed on as it is. The
    // settings are normalised beforehand because the comb is built from them.
    if (restored.DiscreteKeepToneMode && absent("EnabledToneIndices"))
        restored.EnabledToneIndices = allToneIndices(buildCandidateTones(restored));
    applyProfile(restored);
}

QVector<CandidateToneView> MultitoneGenerator::candidateTones() const
{
    // One snapshot feeds the comb, the enabled marks and the offset, so the three agree even if
    // the settings change meanwhile.
    const MultitoneGeneratorProfile settings = profile();
    return buildCandidateToneViews(buildCandidateTones(settings), settings.EnabledToneIndices,
                                   displayOffset(settings));
}

void MultitoneGenerator::setPlan(const MultitonePlan &plan)
{
    {
        std::lock_guard lock(m_mutex);
        m_plan = plan;
    }
    // Several plans set before the first need cost no synthesis; the last one stored is used.
    if (m_initPending)
        m_planKept = true;
    else
        requestRegeneration();
}

void MultitoneGenerator::init()
{
    if (!m_initPending)
        return;
    // With no plan kept, nothing starts here, but clearing m_initPending lets the next setPlan
    // start a synthesis at once.
    if (m_planKept)
        requestRegeneration();
    m_initPending = false;
}

void MultitoneGenerator::requestRegeneration()
{
    // A direct request counts as the first need as well, so a later init() does nothing.
    m_initPending = false;
    ensureThread();
    Core::PlaybackPayload old;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_status = 0;
        m_lastError.clear();
        // The old payload is moved out under the lock and its storage released after it, which
        // keeps readers and the worker from waiting on the release.
        old = std::exchange(m_payload, Core::PlaybackPayload());
        m_summary = {};
        m_metrics = {};
        m_spectrum = {};
        m_dirty = true;
    }
    old.releaseStorage();
    emit lastErrorChanged();
    emit resultChanged();
    emit statusChanged();
    m_wake.notify_all();
}

MultitoneResult MultitoneGenerator::generateNow(QString *error) const
{
    MultitoneGeneratorProfile settings;
    MultitonePlan plan;
    {
        std::lock_guard lock(m_mutex);
        // Settings and plan are copied together and the synthesis runs unlocked. It gets no token
        // of m_generation, so a newer request does not cut it short.
        settings = m_settings;
        plan = m_plan;
    }
    QString text;
    MultitoneResult result = generateMultitoneWaveform(settings, plan, &text);
    if (error)
        *error = text;
    return result;
}

void MultitoneGenerator::workerLoop()
{
    for (;;) {
        MultitoneGeneratorProfile settings;
        MultitonePlan plan;
        quint64 generation = 0;
        {
            std::unique_lock lock(m_mutex);
            // The predicate covers a request made while the worker was busy, whose notification
            // nobody was waiting for. Several such requests collapse into one further run with the
            // latest inputs.
            m_wake.wait(lock, [this] { return m_dirty || m_quit; });
            if (m_quit)
                return;
            // Cleared under the same lock that copies the inputs, so any later request sets it
            // again and gets its own run.
            m_dirty = false;
            settings = m_settings;
            plan = m_plan;
            generation = m_generation.load();
        }
        // The token pairs the live counter with the value read under the lock. The counter is
        // atomic, so it can be polled during the synthesis without locking.
        const GenerationToken token{&m_generation, generation};
        QString error;
        MultitoneResult result;
        Core::TxPowerMetrics metrics;
        MultitoneSpectrum spectrum;
        try {
            result = generateMultitoneWaveform(settings, plan, &error, token);
            if (!token.superseded() && result.payload.wordCount() > 0) {
                const double rate = result.summary.sampleRate;
                const bool viewed = result.payload.withStorageView([&](const short *words, quint64 wordCount) {
                    metrics = Core::IPlaybackBusiness::calculateInterleavedIqPowerMetrics(words, qint64(wordCount), 0);
                    // Leaving between the two measurements saves the spectrum estimate for a
                    // period that will be dropped.
                    if (token.superseded())
                        return false;
                    spectrum = estimateMultitoneSpectrum(words, wordCount, rate);
                    return true;
                });
                // A false result also comes from the early return above, so only a view that
                // failed for a current generation is reported as an error.
                if (!viewed && !token.superseded()) {
                    result.payload.releaseStorage();
                    result = {};
                    metrics = {};
                    error = QStringLiteral("Generated multitone payload storage is unavailable");
                }
            }
        } catch (...) {
            // The page shows why, as for any other failed synthesis.
            result.payload.releaseStorage();
            result = {};
            metrics = {};
            spectrum = {};
            error = Utils::failureText();
        }
        if (token.superseded()) { // a newer generation never turns back
            result.payload.releaseStorage();
            continue;
        }

        bool stored = false;
        {
            std::lock_guard lock(m_mutex);
            // Checked again under the lock, since a request may arrive after the test above. If it
            // raises the generation from 4 to 5, the result for 4 is discarded instead of
            // overwriting the cleared state.
            if (!m_dirty && !m_quit && m_generation.load() == generation) {
                m_summary = result.summary;
                m_payload = result.payload;
                m_metrics = result.payload.wordCount() > 0 ? metrics : Core::TxPowerMetrics();
                m_lastError = error;
                // Status 0 covers a failed run as well as a pending one; after a failure
                // m_lastError carries the reason.
                m_status = result.payload.wordCount() > 0 ? 1 : 0;
                m_spectrum = spectrum;
                stored = true;
            }
        }
        if (!stored) {
            result.payload.releaseStorage();
            continue;
        }
        // Emitted on the worker thread with the lock released, so slots can call the readers.
        // Receivers living in another thread get these queued under the default connection type.
        emit lastErrorChanged();
        emit resultChanged();
        emit statusChanged();
        // Sent only when there is something to plot. requestRegeneration empties the spectrum
        // without this signal, so its listeners hear nothing until new data arrives.
        if (!spectrum.frequencies.isEmpty() && !spectrum.levels.isEmpty())
            emit spectrumDataChanged();
    }
}

} // namespace MultitoneModule
