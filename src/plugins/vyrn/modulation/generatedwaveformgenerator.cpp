/*
 * Runs one worker thread that turns the latest plan and parameters into a playback waveform and
 * writes I/Q WAV files. The owner's thread builds self-contained jobs, stores them under one mutex
 * and wakes the worker, which computes with the mutex released and takes it again to publish. A
 * status of 1 marks a payload ready to hand out; queueing another generation puts it back to 0.
 * Plans are only stored until init() is called, after which each new plan queues a generation.
 * Signals are emitted with the mutex released, because a directly connected slot may call a getter
 * that locks it.
 */
#include "generatedwaveformgenerator.h"

#include <utils/failuretext.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>
#include <QStringList>
#include <QThread>

#include <cmath>

namespace VYRN {

// Only the first byte changes, so "AMDepth" looks up "aMDepth". An empty or unknown field gives an
// invalid QMetaProperty, on which reads and writes fail without harm to the caller.
QMetaProperty parameterProperty(const QObject *generator, const QByteArray &field)
{
    QByteArray name = field;
    if (!name.isEmpty())
        name[0] = char(QChar::toLower(uint(uchar(name[0]))));
    const QMetaObject *meta = generator->metaObject();
    return meta->property(meta->indexOfProperty(name.constData()));
}

GeneratedWaveformGenerator::GeneratedWaveformGenerator(QObject *parent)
    : QObject(parent)
{
    static const int planType = qRegisterMetaType<GeneratedPlayback::WaveformGenerationPlan>();
    Q_UNUSED(planType)
}

GeneratedWaveformGenerator::~GeneratedWaveformGenerator()
{
    if (!m_worker)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dirty = true;
        m_quit = true;
    }
    m_wake.notify_one();
    // The loop uses the mutex, queue and condition variable of this object, so it must have
    // returned before they are destroyed. A job or file write under way runs to its end first;
    // saves still queued are dropped.
    m_worker->wait();
}

Core::PlaybackPayload GeneratedWaveformGenerator::currentPayload() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status == 1 ? m_payload : Core::PlaybackPayload();
}

Core::TxPowerMetrics GeneratedWaveformGenerator::currentPowerMetrics() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status == 1 ? m_metrics : Core::TxPowerMetrics();
}

int GeneratedWaveformGenerator::status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

double GeneratedWaveformGenerator::sampleRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sampleRate;
}

// Holds the text of the last failed generation until one succeeds; queueing a new generation does
// not clear it.
QString GeneratedWaveformGenerator::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

GeneratedPlayback::WaveformGenerationPlan GeneratedWaveformGenerator::generationPlan() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plan;
}

// The worker starts with the first need for it, so a kind nobody uses costs no thread.
// The loop touches only this base's members and self-contained jobs, so it runs on while
// the kind's part is destroyed.
void GeneratedWaveformGenerator::startWorker()
{
    if (m_worker)
        return;
    m_worker = QThread::create([this] { generationLoop(); });
    // As a child, the thread object is deleted by the QObject base destructor, after the
    // destructor above has waited for the thread to finish.
    m_worker->setParent(this);
    m_worker->setObjectName(QStringLiteral("GeneratedWaveformThread"));
    m_worker->start(QThread::InheritPriority);
}

void GeneratedWaveformGenerator::init()
{
    if (!std::exchange(m_initPending, false))
        return;
    startWorker();
    const Job job = makeJob();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Without a valid plan the first need is still used up: m_initPending is now false, so the
        // next setGenerationPlan() queues the generation itself.
        if (m_status == 1 || !m_plan.isValid())
            return;
        m_pendingJob = job;
        m_payload = Core::PlaybackPayload();
        m_metrics = Core::TxPowerMetrics();
        m_dirty = true;
    }
    m_wake.notify_one();
}

void GeneratedWaveformGenerator::setGenerationPlan(const GeneratedPlayback::WaveformGenerationPlan &plan)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lock's scope ends here because queueGeneration() takes the same mutex, which is not
        // recursive.
        m_plan = plan;
    }
    // Until init() the plan is only kept: the first generation waits for the first need.
    if (!m_initPending)
        queueGeneration();
}

void GeneratedWaveformGenerator::requestGenerateData()
{
    if (!m_initPending)
        queueGeneration();
}

void GeneratedWaveformGenerator::queueGeneration()
{
    // Built before locking: makeJob() is the kind's code and reads the live parameters, which need
    // no mutex on their own thread.
    const Job job = makeJob();
    Core::PlaybackPayload previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pendingJob = job;
        previous = std::move(m_payload);
        m_payload = Core::PlaybackPayload();
        // Every holder of the old waveform, the TX pipeline included, lets go of its
        // memory before the worker sees the request: a large one still being downloaded
        // is then waited for, not taken as held.
        previous.releaseStorage();
        m_metrics = Core::TxPowerMetrics();
        // With the rate cleared, publishResult() compares the next result with 0 and not with the
        // previous waveform's rate.
        m_sampleRate = 0;
        m_status = 0;
        m_dirty = true;
    }
    emit statusChanged(0);
    m_wake.notify_one();
}

GeneratedWaveformGenerator::SaveRequest GeneratedWaveformGenerator::makeSaveRequest(const QString &path,
                                                                                  quint64 maxBytes) const
{
    SaveRequest save;
    save.path = path;
    save.settings = saveSettings();
    save.maxBytes = maxBytes;
    save.job = makeJob();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unless a waveform is ready the payload stays empty, which makes writeSaveOrThrow() compute
    // one from the job and plan copied here.
    if (m_status == 1) {
        save.payload = m_payload;
        save.sampleRate = m_sampleRate;
    }
    save.plan = m_plan;
    return save;
}

void GeneratedWaveformGenerator::requestSave(const QString &path, quint64 maxBytes)
{
    SaveRequest save = makeSaveRequest(path, maxBytes);
    startWorker();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_saves.push_back(std::move(save));
    }
    m_wake.notify_one();
}

// Bypasses the queue, so this file can be finished before saves that requestSave() queued earlier.
bool GeneratedWaveformGenerator::saveNow(const QString &path, quint64 maxBytes)
{
    const bool saved = writeSave(makeSaveRequest(path, maxBytes));
    emit saveFinished(path, saved);
    return saved;
}

void GeneratedWaveformGenerator::generationLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_dirty || m_quit || !m_saves.empty(); });
        if (m_quit)
            return;
        // A waiting generation goes ahead of queued saves; they are reached once no newer request
        // is pending.
        if (m_dirty) {
            // Cleared before the job runs, so a request arriving meanwhile sets it again. If B and
            // then C are queued while A runs, C overwrites B in m_pendingJob, A's result is
            // dropped and C runs next; B is never computed.
            m_dirty = false;
            const Job job = m_pendingJob;
            const GeneratedPlayback::WaveformGenerationPlan plan = m_plan;
            lock.unlock();
            // A failure becomes a result with an empty payload and the reason as its error, since
            // an exception leaving the thread function would end the program.
            GeneratedWaveform result = Utils::catchingFailure([&] { return job(plan); }, [](const QString &why) {
                GeneratedWaveform failed;
                failed.error = why;
                return failed;
            });
            const Core::TxPowerMetrics metrics =
                    Core::IPlaybackBusiness::calculateInterleavedIqPowerMetrics(result.payload, 0);
            lock.lock();
            if (m_quit)
                return;
            if (m_dirty)
                continue; // overtaken by a newer request: dropped unseen
            publishResult(lock, std::move(result), metrics);
            // publishResult() returned with the mutex released, and the wait at the top of the
            // loop needs it held.
            lock.lock();
            continue;
        }
        const SaveRequest save = std::move(m_saves.front());
        m_saves.pop_front();
        lock.unlock();
        const bool saved = writeSave(save);
        lock.lock();
        // Checked under the lock so that a save finished during destruction is not announced.
        if (m_quit)
            return;
        lock.unlock();
        emit saveFinished(save.path, saved);
        lock.lock();
    }
}

// Stores a finished generation and announces it; returns with the lock released.
void GeneratedWaveformGenerator::publishResult(std::unique_lock<std::mutex> &lock, GeneratedWaveform result,
                                               const Core::TxPowerMetrics &metrics)
{
    // No statusChanged here: queueGeneration() already announced 0 when this generation was
    // requested.
    if (result.payload.wordCount() == 0) {
        m_lastError = result.error;
        m_metrics = Core::TxPowerMetrics();
        m_status = 0;
        const QString error = m_lastError;
        lock.unlock();
        emit errorOccurred(error);
        return;
    }
    const bool rateChanged = !GeneratedPlayback::nearlyEqual(m_sampleRate, result.sampleRate);
    m_payload = std::move(result.payload);
    m_metrics = metrics;
    m_sampleRate = result.sampleRate;
    m_status = 1;
    m_lastError.clear();
    lock.unlock();
    // The rate is announced before readiness; both are already stored, so a slot of either signal
    // reads the new state.
    if (rateChanged)
        emit sampleRateChanged(result.sampleRate);
    emit statusChanged(1);
}

// The parameters and plan of the moment the save was asked for; the generator's own
// waveform and state stay as they are.
GeneratedWaveform GeneratedWaveformGenerator::regenerateForSave(const SaveRequest &save)
{
    return save.job(save.plan);
}

// Static, as are the functions it calls, so the worker and a saveNow() caller can each run it on
// their own request without the generator's mutex.
bool GeneratedWaveformGenerator::writeSave(const SaveRequest &save)
{
    return Utils::catchingFailure([&] { return writeSaveOrThrow(save); }, [&save](const QString &why) {
        qWarning().noquote() << QStringLiteral("%1 was not written: %2").arg(save.path, why);
        return false;
    });
}

bool GeneratedWaveformGenerator::writeSaveOrThrow(const SaveRequest &save)
{
    Core::PlaybackPayload payload = save.payload;
    double rate = save.sampleRate;
    // Released after a download: made again here, and let go again once written.
    const bool madeHere = !payload.hasStorage();
    if (madeHere) {
        GeneratedWaveform regenerated = regenerateForSave(save);
        payload = std::move(regenerated.payload);
        rate = regenerated.sampleRate;
    }
    // The limit is inclusive and tested before writing: with maxBytes 1000, a payload of 1000
    // bytes is written and one of 1001 is not. A failed regeneration leaves no storage and ends
    // here as false.
    const bool saved = payload.hasStorage() && payload.byteCount() <= save.maxBytes
                       && GeneratedPlayback::writeIqWavFile(save.path, payload, rate, save.settings);
    // A payload taken from the generator is left alone, because releasing its storage would take
    // it from every other holder too.
    if (madeHere)
        payload.releaseStorage();
    return saved;
}

Core::ProfileField GeneratedWaveformGenerator::enumerationField(const QString &key, const QMetaEnum &enumeration)
{
    return Core::ProfileField::custom(key, [key, enumeration](const QVariant &value) {
        bool known = false;
        if (value.userType() == QMetaType::QString) {
            enumeration.keyToValue(value.toString().toLatin1().constData(), &known);
        } else if (value.userType() == QMetaType::Int || value.userType() == QMetaType::LongLong
                   || value.userType() == QMetaType::Double) {
            const double number = value.toDouble();
            // A number passes when finite and whole: 3.0 is accepted and 3.5 refused, while 99
            // passes even if no key has that value, as the range is left to the kind's clamps.
            known = std::isfinite(number) && std::trunc(number) == number;
        }
        if (known)
            return QString();
        QStringList keys;
        for (int i = 0; i < enumeration.keyCount(); ++i)
            keys << QLatin1String(enumeration.key(i));
        return QCoreApplication::translate("Core::ProfileSchema", "Profile field %1 must be one of: %2")
            .arg(key, keys.join(QStringLiteral(", ")));
    });
}

} // namespace VYRN
