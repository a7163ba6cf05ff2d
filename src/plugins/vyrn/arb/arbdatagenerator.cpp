/*
 * Turns a chosen WAV, IQS or programmed file and its playback settings into a payload or a list of
 * sections, built on a worker thread. The setters clamp their values under m_mutex and end in
 * changed(), which normally goes on to requestBuild(): that drops the old result, raises
 * m_buildRequested and wakes workerLoop(). The worker copies the settings, builds without the lock
 * and publishes the result if nothing has moved on meanwhile. Signals are sent after the mutex is
 * released, because a slot may call a getter that locks it again.
 */
#include "arbdatagenerator.h"

#include <core/txpipeline/iplaybackbusiness.h>
#include <core/txpipeline/wavplaybackpayload.h>
#include <utils/wavfile.h>

#include <QAbstractEventDispatcher>
#include <QFileInfo>
#include <QJsonValue>
#include <QMetaProperty>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Arb {
namespace {

// Programmed files larger than this (expanded, in device memory) are not taken.
constexpr quint64 kProgrammedLimitBytes = 131072000;
constexpr quint32 kProgrammedAlignment = 16384;

// Equal within one part in 10^12 of the smaller magnitude. At 1e8 a difference of 0.00005 counts
// as the same and a difference of 1 does not. Zero matches nothing but zero, since the smaller
// magnitude is then 0.
bool sameValue(double a, double b)
{
    return a == b || std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// Whole samples that fit the device, rounded down: 10 bytes at an alignment of 4 give 2. An
// alignment of zero gives a limit of 0 instead of a division by zero.
quint64 sampleLimitOf(const Core::PlaybackCapabilities &capabilities)
{
    return capabilities.alignmentBytes == 0 ? 0 : capabilities.maxPayloadBytes / capabilities.alignmentBytes;
}

// All three parts must be present. applyProfileJson() holds a profile with a file back until this
// is true.
bool usable(const Core::PlaybackCapabilities &capabilities)
{
    return capabilities.maxPayloadBytes > 0 && capabilities.alignmentBytes > 0 && !capabilities.sampleRates.isEmpty();
}

// Judges the name alone, not the contents. The suffix is what follows the last dot, in either
// case, so "take.1.WAV" passes.
bool hasWavName(const QString &fileName)
{
    return !fileName.isEmpty() && QFileInfo(fileName).suffix().toLower() == QLatin1String("wav");
}

// Samples one period can take from the file, starting at the offset: with offset 900, period 500
// and 1000 samples in the file the answer is 100. The first test keeps the unsigned subtraction
// from wrapping around when the offset is at or past the end.
quint64 availableSamples(quint64 offset, quint64 period, quint64 samplesInFile)
{
    return offset >= samplesInFile ? 0 : std::min(period, samplesInFile - offset);
}

// Starts at propertyOffset(), so inherited properties are left out. Saving and loading both go
// through here, so a property added to ArbProfile enters the JSON in both directions;
// profileLocked() and applyProfile() still have to be extended by hand.
template <typename Fn>
void forEachProfileField(Fn fn)
{
    const QMetaObject &meta = ArbProfile::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        fn(meta.property(i));
}

} // namespace

ArbDataGenerator::ArbDataGenerator(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
{
    m_thread->setObjectName(QStringLiteral("ArbDataGeneratorThread"));
    // Connected before start() so the signal cannot be missed. The direct connection runs the
    // lambda in the thread that emits started(), which is the worker thread, and its event
    // dispatcher exists by then.
    connect(m_thread, &QThread::started, this, [this] { startWorker(); }, Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

// m_buildRequested is raised along with m_quit so that a build still running finds itself out of
// date: the worker throws its result away without a signal, sees m_quit and returns. quit() then
// ends the thread's event loop, and wait() keeps the members alive until the worker has stopped
// using them.
ArbDataGenerator::~ArbDataGenerator()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_buildRequested = true;
    }
    m_wake.notify_all();
    m_thread->quit();
    m_thread->wait();
}

// The event dispatcher is an object that lives in the worker thread, so a call queued to it runs
// there. Queued to the generator itself, the loop would block the thread the generator belongs to.
void ArbDataGenerator::startWorker()
{
    // The loop keeps the worker thread's event loop until the generator goes.
    QMetaObject::invokeMethod(QAbstractEventDispatcher::instance(m_thread), [this] { workerLoop(); },
                              Qt::QueuedConnection);
}

// These getters return copies taken under the lock. Two calls in a row may see different settings;
// currentProfile() gives one consistent set.
#define ARB_READER(type, name, expression)                                                                           \
    type ArbDataGenerator::name() const                                                                              \
    {                                                                                                                \
        std::lock_guard lock(m_mutex);                                                                               \
        return expression;                                                                                           \
    }
// The three editable flags follow the suffix of the file name, and the power metrics are given out
// just while m_status is 1, so stale figures are not shown during a build.
ARB_READER(QString, fileName, m_fileName)
ARB_READER(double, sampleRate, m_sampleRate)
ARB_READER(bool, autoScale, m_autoScale)
ARB_READER(double, iQScale, m_iQScale)
ARB_READER(qulonglong, sampleOffset, m_sampleOffset)
ARB_READER(qulonglong, samplesToUse, m_samplesToUse)
ARB_READER(qulonglong, period, m_period)
ARB_READER(qulonglong, samplesInFile, m_samplesInFile)
ARB_READER(int, status, m_status)
ARB_READER(bool, sampleOffsetEditable, wavNameLocked())
ARB_READER(bool, samplesToUseEditable, wavNameLocked())
ARB_READER(bool, periodEditable, wavNameLocked())
ARB_READER(ArbFileMode, arbFileMode, m_mode)
ARB_READER(Core::PlaybackPayload, playbackPayload, m_payload)
ARB_READER(Core::TxPowerMetrics, powerMetrics, m_status == 1 ? m_metrics : Core::TxPowerMetrics())
ARB_READER(QString, errorText, m_errorText)
ARB_READER(QVector<ArbSection>, loadedSections, m_sections)
ARB_READER(Core::PlaybackCapabilities, playbackCapabilities, m_capabilities)
#undef ARB_READER

ArbProfile ArbDataGenerator::currentProfile() const
{
    std::lock_guard lock(m_mutex);
    return profileLocked();
}

// The caller holds m_mutex, as for the other methods whose names end in Locked. They do not lock
// it themselves.
ArbProfile ArbDataGenerator::profileLocked() const
{
    ArbProfile profile;
    profile.FileName = m_fileName;
    profile.SampleRate = m_sampleRate;
    profile.AutoScale = m_autoScale;
    profile.IQScale = m_iQScale;
    profile.SampleOffset = m_sampleOffset;
    profile.SamplesToUse = m_samplesToUse;
    profile.Period = m_period;
    return profile;
}

QJsonObject ArbDataGenerator::profileJson() const
{
    const ArbProfile profile = currentProfile();
    QJsonObject json;
    forEachProfileField([&](const QMetaProperty &field) {
        json.insert(QLatin1String(field.name()), QJsonValue::fromVariant(field.readOnGadget(&profile)));
    });
    return json;
}

bool ArbDataGenerator::wavNameLocked() const
{
    return hasWavName(m_fileName);
}

quint64 ArbDataGenerator::sampleLimitLocked() const
{
    return sampleLimitOf(m_capabilities);
}

// The metrics go together with the payload they were measured on. m_status is left to the caller,
// who has to lower it where the payload counted as ready.
void ArbDataGenerator::dropPayloadLocked()
{
    m_payload.releaseStorage();
    m_payload = Core::PlaybackPayload();
    m_metrics = Core::TxPowerMetrics();
}

// A direct change by the user cancels a profile that still waits for a device; applied later, it
// would overwrite the newer choice. The setters also run inside applyProfile() and
// resetToDefaults(), and those calls must not cancel anything.
void ArbDataGenerator::dropPendingProfile()
{
    std::lock_guard lock(m_mutex);
    if (m_applyingProfile)
        return;
    m_pendingProfile = ArbProfile();
    m_hasPendingProfile = false;
}

QString ArbDataGenerator::unplayableRateText()
{
    return tr("ARB sample rate is unsupported by the current device");
}

// Marks the result as not ready before the worker starts, so the old payload cannot be taken for
// the new settings. The request is a flag and not a queue: several requests made before the worker
// gets to them become one build. The flag also makes a running build stale, so no generation has
// to be counted here.
void ArbDataGenerator::requestBuild()
{
    {
        std::lock_guard lock(m_mutex);
        m_status = 0;
        dropPayloadLocked();
        // A rate the device cannot play is known at once: no one takes the settings for a
        // waveform still being made.
        const bool unplayable = isWavMode(m_mode) && !(m_capabilities.sampleRates.snap(m_sampleRate) > 0);
        m_errorText = unplayable ? unplayableRateText() : QString();
        m_buildRequested = true;
    }
    emit statusChanged();
    // The flag was set under the mutex the worker holds while testing it, so this wake-up cannot
    // fall between its test and its wait.
    m_wake.notify_all();
}

// Common end of the setters. While a profile is applied m_buildRequested stays as it is, so the
// generation counter has to tell workerLoop() that a running build is stale.
// m_changedWhileApplying lets applyProfile() see afterwards whether anything moved.
void ArbDataGenerator::changed()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_applyingProfile) {
            // No build while a profile is applied, but no payload of the old settings
            // either, nor the result of a build still running for them.
            ++m_settingsGeneration;
            m_status = 0;
            dropPayloadLocked();
            m_errorText.clear();
            m_changedWhileApplying = true;
            return;
        }
    }
    requestBuild();
}

void ArbDataGenerator::emitEditableSignals()
{
    emit sampleOffsetEditableChanged();
    emit samplesToUseEditableChanged();
    emit periodEditableChanged();
}

void ArbDataGenerator::setFileName(const QString &name)
{
    // Comes before the comparison: choosing the current file again also cancels a waiting profile.
    dropPendingProfile();
    if (name == fileName())
        return;
    chooseFile(name);
}

// Examines the file without holding the lock, then stores the outcome in one locked step. The
// refusals all return before that step, so a file that cannot be used leaves the previous file and
// its settings as they were. An empty name goes to clearFile().
void ArbDataGenerator::chooseFile(const QString &name)
{
    bool wavNameBefore = false;
    ArbFileMode modeBefore = None;
    Core::PlaybackCapabilities capabilities;
    {
        std::lock_guard lock(m_mutex);
        wavNameBefore = wavNameLocked();
        modeBefore = m_mode;
        capabilities = m_capabilities;
    }

    // A file that announces its layout (an IQS block table, programmed sections) and
    // cannot give it is refused: played as a plain file it would be the wrong signal.
    const auto refuseUnreadable = [this, &name](const QString &reason) {
        qWarning("[ArbFile] refuse file whose layout cannot be read: file=\"%s\" reason=\"%s\"",
                 name.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        emit fileUnreadable(name, reason);
    };
    Utils::IqsWavInfo iqs;
    QString reason;
    // The IQS test comes first and the decoder is opened just for files that are not IQS. A
    // malformed IQS file must not reach the decoder, where it could pass as an ordinary WAV.
    const Utils::IqsKind iqsKind = name.isEmpty() ? Utils::IqsKind::NotIqs : Utils::examineIqsWav(name, &iqs, &reason);
    if (iqsKind == Utils::IqsKind::Malformed) {
        refuseUnreadable(reason);
        return;
    }
    const bool isIqs = iqsKind == Utils::IqsKind::Iqs;
    Utils::Decoder decoder;
    if (!isIqs && (name.isEmpty() || !decoder.open(name))) {
        if (name.isEmpty())
            clearFile();
        return;
    }

    ArbFileMode mode = OrdinaryWav;
    quint64 samples = 0;
    quint64 dataBytes = 0;
    quint32 fileRate = 0;
    if (isIqs) {
        mode = IqsWav;
        samples = iqs.sampleCount;
        dataBytes = iqs.dataBytes;
        fileRate = iqs.sampleRate;
    } else {
        const Utils::WavHeader &header = decoder.wavHeader();
        QVector<Utils::RepSection> sections;
        QVector<Utils::HopRecord> hops;
        // The hop records are read here just to prove that they can be read; readSections() reads
        // them again for use.
        if (!Utils::readREPChunk(name, &sections, &reason) || !Utils::readHOPChunk(name, &hops, &reason)) {
            refuseUnreadable(reason);
            return;
        }
        if (sections.isEmpty()) {
            // The header reader refuses headers without channels or whole bytes per sample.
            const quint32 bytesPerFrame = quint32(header.bitsPerSample() / 8) * header.channels();
            dataBytes = header.dataSize();
            // With 16 bits and 2 channels a frame has 4 bytes, so 4000 data bytes give 1000
            // samples.
            samples = bytesPerFrame == 0 ? 0 : quint32(header.dataSize() / bytesPerFrame);
            fileRate = header.sampleRate();
        } else {
            mode = ProgrammedArb;
            // When the expanded size is over the limit, samples stays 0 and the file is turned
            // away by the zero test further down. Otherwise each section counts with its repeats:
            // a length of 4000 repeated 3 times adds 3000 samples.
            if (Utils::getTotalSize4Sections(name, kProgrammedAlignment, kProgrammedLimitBytes)
                    <= kProgrammedLimitBytes) {
                for (const Utils::RepSection &section : qAsConst(sections))
                    samples += quint32(quint32(section.length / 4) * section.repeatCount);
            }
        }
    }
    decoder.close();

    double newRate = 0;
    if (isWavMode(mode)) {
        // A snap result of 0 means the device has no rate for this file. The file's own rate is
        // then kept, so that requestBuild() can report it as unplayable.
        newRate = capabilities.sampleRates.snap(fileRate);
        if (newRate == 0)
            newRate = fileRate;
        const quint64 capacity = capabilities.maxPayloadBytes;
        // A capacity of zero refuses WAV files as well, which is why a loaded profile with a file
        // has to wait for usable capabilities.
        if (capacity == 0 || dataBytes > capacity) {
            qWarning("[ArbFile] reject payload exceeding current device capacity: file=\"%s\" payloadBytes=%llu "
                     "maxBytes=%llu",
                     name.toLocal8Bit().constData(), static_cast<unsigned long long>(dataBytes),
                     static_cast<unsigned long long>(capacity));
            return;
        }
    }
    // Reached with zero by a programmed file over the limit or by data shorter than one frame.
    if (samples == 0)
        return;

    bool rateChanged = false;
    bool autoScaleChanged = false;
    bool scaleChanged = false;
    bool wavNameAfter = false;
    {
        // File, mode and ranges change under one lock, so the worker never copies the name of one
        // file with the mode of another.
        std::lock_guard lock(m_mutex);
        m_samplesInFile = samples;
        m_fileName = name;
        m_fileDataBytes = mode == ProgrammedArb ? 0 : dataBytes;
        if (isWavMode(mode) && !sameValue(newRate, m_sampleRate)) {
            m_sampleRate = newRate;
            rateChanged = true;
        }
        // IQS files play with auto scale on and a scale of 100; setAutoScale() and setIQScale()
        // hold to the same values.
        if (mode == IqsWav) {
            autoScaleChanged = !m_autoScale;
            scaleChanged = m_iQScale != 100;
            m_autoScale = true;
            m_iQScale = 100;
        }
        m_sampleOffset = 0;
        // The byte size was checked above, but the device limit counts aligned samples: 800000
        // samples of 2 bytes pass a capacity of 2000000, yet at an alignment of 4 only 500000 can
        // be used.
        const quint64 limit = capabilities.maxPayloadBytes == 0 ? samples : sampleLimitLocked();
        m_period = m_samplesToUse = mode == ProgrammedArb ? samples : std::min(limit, samples);
        dropPayloadLocked();
        m_errorText.clear();
        m_status = 0;
        // Makes the worker read the programmed sections again; without it the sections of the
        // previous file would stay.
        m_reload = true;
        m_mode = mode;
        // The signals below go out before changed() asks for a build. Counting here already keeps
        // a build of the previous file from publishing its result in between.
        ++m_settingsGeneration;
        wavNameAfter = wavNameLocked();
    }
    emit samplesInFileChanged();
    emit fileNameChanged();
    if (rateChanged)
        emit sampleRateChanged();
    // The local flag hides the signal of the same name, hence the this-> in the emit.
    if (autoScaleChanged)
        emit this->autoScaleChanged();
    if (scaleChanged)
        emit iQScaleChanged();
    emit sampleOffsetChanged();
    emit samplesToUseChanged();
    emit periodChanged();
    if (wavNameAfter != wavNameBefore)
        emitEditableSignals();
    if (mode != modeBefore)
        emit arbFileModeChanged(mode);
    changed();
}

// Sample rate and scaling stay as set; offset, count and period fall to 0 with the file. The
// closing changed() drops the payload.
void ArbDataGenerator::clearFile()
{
    bool wavNameBefore = false;
    ArbFileMode modeBefore = None;
    {
        std::lock_guard lock(m_mutex);
        wavNameBefore = wavNameLocked();
        modeBefore = m_mode;
        m_samplesInFile = 0;
        m_fileName.clear();
        m_fileDataBytes = 0;
        m_reload = true;
        m_sampleOffset = m_samplesToUse = m_period = 0;
        m_mode = None;
    }
    emit samplesInFileChanged();
    emit fileNameChanged();
    emit sampleOffsetChanged();
    emit samplesToUseChanged();
    emit periodChanged();
    if (wavNameBefore)
        emitEditableSignals();
    if (modeBefore != None)
        emit arbFileModeChanged(None);
    changed();
}

void ArbDataGenerator::setArbSampleRate(double rate)
{
    dropPendingProfile();
    {
        std::lock_guard lock(m_mutex);
        // The comparison uses the snapped rate, so a request that lands on the current rate starts
        // no build.
        const double snapped = m_capabilities.sampleRates.snap(rate);
        if (sameValue(snapped, m_sampleRate))
            return;
        m_sampleRate = snapped;
    }
    changed();
    emit sampleRateChanged();
}

void ArbDataGenerator::setAutoScale(bool flag)
{
    dropPendingProfile();
    {
        std::lock_guard lock(m_mutex);
        if (m_mode == IqsWav)
            flag = true;
        if (flag == m_autoScale)
            return;
        m_autoScale = flag;
    }
    changed();
    emit autoScaleChanged();
}

void ArbDataGenerator::setIQScale(double scale)
{
    dropPendingProfile();
    {
        std::lock_guard lock(m_mutex);
        if (m_mode == IqsWav)
            scale = 100;
        // A request for 250 is stored as 100 and one for 0 as 0.01.
        scale = std::clamp(scale, 0.01, 100.0);
        if (sameValue(scale, m_iQScale))
            return;
        m_iQScale = scale;
    }
    changed();
    emit iQScaleChanged();
}

// The count is lowered when the new offset leaves fewer samples, but not raised again. With 1000
// samples, a period of 1000 and all in use, offset 300 lowers the count to 700, and going back to
// 0 leaves it at 700.
void ArbDataGenerator::setSampleOffset(qulonglong offset)
{
    dropPendingProfile();
    bool samplesToUseLowered = false;
    {
        std::lock_guard lock(m_mutex);
        const quint64 next = std::min<quint64>(offset, m_samplesInFile);
        if (next == m_sampleOffset)
            return;
        m_sampleOffset = next;
        const quint64 available = availableSamples(next, m_period, m_samplesInFile);
        if (available < m_samplesToUse) {
            m_samplesToUse = available;
            samplesToUseLowered = true;
        }
    }
    emit sampleOffsetChanged();
    if (samplesToUseLowered)
        emit samplesToUseChanged();
    changed();
}

// Ignored unless the file name ends in .wav. The upper bound depends on the current offset and
// period, so those have to be set before the count.
void ArbDataGenerator::setSamplesToUse(qulonglong count)
{
    dropPendingProfile();
    {
        std::lock_guard lock(m_mutex);
        if (!wavNameLocked())
            return;
        const quint64 next =
                std::min<quint64>(count, availableSamples(m_sampleOffset, m_period, m_samplesInFile));
        if (next == m_samplesToUse)
            return;
        m_samplesToUse = next;
    }
    emit samplesToUseChanged();
    changed();
}

void ArbDataGenerator::setPeriod(qulonglong period)
{
    dropPendingProfile();
    bool periodMoved = false;
    bool samplesToUseLowered = false;
    {
        std::lock_guard lock(m_mutex);
        if (!wavNameLocked())
            return;
        const quint64 limit = sampleLimitLocked();
        // Without a device limit the period is 0; otherwise it runs from 1 to the limit. With a
        // limit of 500, a request for 0 gives 1 and one for 900 gives 500. The length of the file
        // does not bound it.
        const quint64 next = limit == 0 ? 0 : period == 0 ? 1 : std::min<quint64>(period, limit);
        periodMoved = next != m_period;
        m_period = next;
        const quint64 available = availableSamples(m_sampleOffset, next, m_samplesInFile);
        if (m_samplesToUse > available) {
            m_samplesToUse = available;
            samplesToUseLowered = true;
        }
    }
    // The count can need lowering even when the period stays the same, so both flags are tested.
    if (!periodMoved && !samplesToUseLowered)
        return;
    if (periodMoved)
        emit periodChanged();
    if (samplesToUseLowered)
        emit samplesToUseChanged();
    changed();
}

// Fits the current file to a new device, with three outcomes: the file is dropped because its data
// exceed the capacity (Rejected), the period goes back to the file's own range because the payload
// would not fit (Reset), or the settings stay, shortened where needed (Kept). The decision is made
// under the lock and its signals are sent after it. A capacity of zero neither rejects nor resets.
void ArbDataGenerator::setPlaybackCapabilities(const Core::PlaybackCapabilities &capabilities)
{
    enum class Outcome { Kept, Rejected, Reset };
    Outcome outcome = Outcome::Kept;
    bool rateChanged = false;
    bool periodMoved = false;
    bool samplesToUseLowered = false;
    quint64 rejectedBytes = 0;
    quint64 resetBytes = 0;
    const quint64 capacity = capabilities.maxPayloadBytes;
    ArbProfile pending;
    bool pendingTaken = false;
    {
        std::lock_guard lock(m_mutex);
        if (capabilities == m_capabilities)
            return;
        m_capabilities = capabilities;
        // Makes a build still running for the old device stale in workerLoop().
        ++m_capabilityRevision;
        const double snapped = capabilities.sampleRates.snap(m_sampleRate);
        // If the new device has no matching rate, the old one stays and the next build request
        // reports it, instead of the setting being replaced by 0.
        if (snapped > 0 && !sameValue(snapped, m_sampleRate)) {
            m_sampleRate = snapped;
            rateChanged = true;
        }
        const quint64 limit = sampleLimitLocked();
        if (isWavMode(m_mode) && capacity != 0 && m_fileDataBytes > capacity) {
            outcome = Outcome::Rejected;
            rejectedBytes = m_fileDataBytes;
            dropPayloadLocked();
            m_sections.clear();
            m_errorText.clear();
            m_fileName.clear();
            m_fileDataBytes = m_samplesInFile = m_sampleOffset = m_samplesToUse = m_period = 0;
            m_status = 0;
            m_mode = None;
            // Also withdraws a request the worker has not yet picked up, since there is no file
            // left to build.
            m_reload = m_buildRequested = false;
        } else if (isWavMode(m_mode)) {
            dropPayloadLocked();
            m_errorText.clear();
            m_status = 0;
            quint64 bytes = 0;
            if (m_period != 0) {
                constexpr quint64 signedMax = quint64(std::numeric_limits<qint64>::max());
                // Two words per sample, and doubling must not overflow: a period above half the
                // signed maximum counts as impossible. Zero or oversized word counts become the
                // largest quint64, so they exceed the capacity and lead to Reset. Otherwise the
                // size is two bytes per word: 2000 words take 4000 bytes.
                const quint64 words = m_period > signedMax / 2
                                              ? 0
                                              : Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(
                                                        2 * m_period, m_sampleRate);
                bytes = words == 0 || words > signedMax ? std::numeric_limits<quint64>::max() : 2 * words;
            }
            if (capacity != 0 && bytes > capacity) {
                outcome = Outcome::Reset;
                resetBytes = bytes;
                m_sampleOffset = 0;
                m_period = m_samplesToUse = std::min(limit, m_samplesInFile);
                // No build is started here; the status signal below lets a listener ask for one
                // with preparePlaybackPayload().
                m_reload = m_buildRequested = false;
            } else {
                // The period is just shortened, not lengthened, so a larger device leaves the
                // user's choice alone.
                if (capacity != 0 && std::min(m_period, limit) != m_period) {
                    m_period = std::min(m_period, limit);
                    periodMoved = true;
                }
                const quint64 available = availableSamples(m_sampleOffset, m_period, m_samplesInFile);
                if (m_samplesToUse > available) {
                    m_samplesToUse = available;
                    samplesToUseLowered = true;
                }
            }
        }
        // Taken out under the lock, so a held profile is used once even if the capabilities change
        // again soon.
        if (m_hasPendingProfile && usable(capabilities)) {
            pending = m_pendingProfile;
            pendingTaken = true;
            m_pendingProfile = ArbProfile();
            m_hasPendingProfile = false;
        }
    }

    if (rateChanged)
        emit sampleRateChanged();
    switch (outcome) {
    case Outcome::Rejected:
        emit samplesInFileChanged();
        emit fileNameChanged();
        emit sampleOffsetChanged();
        emit samplesToUseChanged();
        emit periodChanged();
        emitEditableSignals();
        emit arbFileModeChanged(None);
        emit statusChanged();
        emit fileRejectedByDeviceCapacity(rejectedBytes, capacity);
        break;
    case Outcome::Reset:
        qWarning("[ArbFile] reset padded payload after device capability change: payloadBytes=%llu maxBytes=%llu",
                 static_cast<unsigned long long>(resetBytes), static_cast<unsigned long long>(capacity));
        emit sampleOffsetChanged();
        emit samplesToUseChanged();
        emit periodChanged();
        emit statusChanged();
        emit playbackParametersResetByDeviceCapacity();
        break;
    case Outcome::Kept:
        if (periodMoved)
            emit periodChanged();
        if (samplesToUseLowered)
            emit samplesToUseChanged();
        // Queued, so the profile is applied after this call and its signals are done and not in
        // the middle of them.
        if (pendingTaken)
            QMetaObject::invokeMethod(this, [this, pending] { applyProfile(pending); }, Qt::QueuedConnection);
        break;
    }
}

// A standing error text blocks the request, so a build that failed is not repeated at each status
// change. A changed setting goes through requestBuild() on its own and replaces the text.
void ArbDataGenerator::preparePlaybackPayload()
{
    {
        std::lock_guard lock(m_mutex);
        // A build under way answers the request too: starting another would drop its
        // result, and a caller that asks again on every status change would never get one.
        if (m_fileName.isEmpty() || !isWavMode(m_mode) || m_status == 1 || m_buildRequested || m_building
                || !m_errorText.isEmpty())
            return;
    }
    requestBuild();
}

// Unlike preparePlaybackPayload() this goes by the missing storage and not by m_status, which can
// still be 1 after the storage was released.
void ArbDataGenerator::rematerializePlaybackPayload()
{
    {
        std::lock_guard lock(m_mutex);
        // Released after its download, or discarded with its page not chosen: made again.
        if (!isWavMode(m_mode) || m_fileName.isEmpty() || m_buildRequested || m_building
                || !m_errorText.isEmpty() || m_payload.hasStorage())
            return;
        // Logged before requestBuild(), which replaces the payload and with it the identity shown
        // here.
        qWarning("[ArbFile] rematerialize released Playback payload: file=\"%s\" payloadId=%llu",
                 m_fileName.toLocal8Bit().constData(), static_cast<unsigned long long>(m_payload.identity()));
    }
    requestBuild();
}

// Sends no signal and starts no build. A programmed file keeps its status, because its result is
// m_sections and not the payload.
void ArbDataGenerator::discardPlaybackPayload()
{
    std::lock_guard lock(m_mutex);
    dropPayloadLocked();
    if (isWavMode(m_mode))
        m_status = 0;
}

// Runs the ordinary setters, so the values are clamped and signalled as for a user's change, but
// with m_applyingProfile set they start no builds of their own. One follow-up at the end covers
// them all.
void ArbDataGenerator::applyProfile(const ArbProfile &profile)
{
    {
        std::lock_guard lock(m_mutex);
        m_pendingProfile = ArbProfile();
        m_hasPendingProfile = false;
        m_applyingProfile = true;
        m_changedWhileApplying = false;
    }
    // An unchanged name skips chooseFile(), which would examine the file again and reset offset,
    // count and period.
    if (profile.FileName != fileName())
        chooseFile(profile.FileName);
    setArbSampleRate(profile.SampleRate);
    setAutoScale(profile.AutoScale);
    setIQScale(profile.IQScale);
    // The order matters: the count is limited by offset and period. With an old period of 100 and
    // a profile asking for a period of 1000 and 800 samples, setting the count first would cut it
    // to 100.
    setSampleOffset(profile.SampleOffset);
    setPeriod(profile.Period);
    setSamplesToUse(profile.SamplesToUse);
    ArbFileMode mode = None;
    bool changedSettings = false;
    {
        std::lock_guard lock(m_mutex);
        // Must be off before the closing step, so that setters called by slots from there on build
        // normally.
        m_applyingProfile = false;
        mode = m_mode;
        changedSettings = m_changedWhileApplying;
    }
    // A WAV payload is built on demand: the status change makes the business ask for it.
    if (isWavMode(mode) && changedSettings)
        emit statusChanged();
    else if (mode == ProgrammedArb || changedSettings)
        requestBuild();
}

// Ends with a build request whether or not a setting moved, so m_changedWhileApplying is not read
// here.
void ArbDataGenerator::resetToDefaults()
{
    const ArbProfile defaults;
    {
        std::lock_guard lock(m_mutex);
        m_pendingProfile = ArbProfile();
        m_hasPendingProfile = false;
        m_applyingProfile = true;
        m_changedWhileApplying = false;
    }
    if (!fileName().isEmpty())
        chooseFile(QString());
    setArbSampleRate(defaults.SampleRate);
    setAutoScale(defaults.AutoScale);
    setIQScale(defaults.IQScale);
    setSampleOffset(defaults.SampleOffset);
    // With the file gone the name has no .wav suffix, so this call and the next return at once;
    // count and period are already 0 from clearFile().
    setSamplesToUse(defaults.SamplesToUse);
    setPeriod(defaults.Period);
    {
        std::lock_guard lock(m_mutex);
        m_applyingProfile = false;
    }
    requestBuild();
}

void ArbDataGenerator::applyProfileJson(const QJsonObject &json)
{
    ArbProfile profile;
    forEachProfileField([&](const QMetaProperty &field) {
        field.writeOnGadget(&profile, json.value(QLatin1String(field.name())).toVariant());
    });
    // A profile without a file needs no device and is applied at once. With a file it has to wait,
    // as chooseFile() would refuse a WAV while the capacity is zero.
    if (profile.FileName.isEmpty() || usable(playbackCapabilities())) {
        applyProfile(profile);
        return;
    }
    std::lock_guard lock(m_mutex);
    // Replaces a profile already waiting: the last one loaded wins. setPlaybackCapabilities()
    // picks it up.
    m_pendingProfile = profile;
    m_hasPendingProfile = true;
}

// Runs in the worker thread until m_quit. Each round takes a request, copies its inputs under the
// lock, builds without it, then locks again to publish or discard. The lock is held at the top of
// the loop and during the wait's test.
void ArbDataGenerator::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Tested in a loop because a condition variable can wake without a notification.
        while (!m_buildRequested) {
            if (m_quit)
                return;
            m_wake.wait(lock);
        }
        if (m_quit)
            return;
        // Cleared before the build starts, so a request made during it raises the flag again and
        // is seen afterwards.
        m_buildRequested = false;
        m_building = true;
        const bool reload = m_reload;
        m_reload = false;
        const ArbProfile parameters = profileLocked();
        const ArbFileMode mode = m_mode;
        const Core::PlaybackCapabilities capabilities = m_capabilities;
        // The revision and generation are kept for comparison after the build: if the generation
        // was 7 here and is 8 then, the result belongs to old settings.
        const quint64 revision = m_capabilityRevision;
        const quint64 generation = m_settingsGeneration;
        // Reading and converting a file can take long; from here to the next lock() the build
        // works on the copies, and getters and setters are not held up.
        lock.unlock();

        Core::PlaybackPayload payload;
        Core::TxPowerMetrics metrics;
        QString error;
        QVector<ArbSection> sections;
        if (isWavMode(mode)) {
            payload = buildPayload(parameters, mode, capabilities, &metrics, &error);
        } else if (reload && mode == ProgrammedArb && !parameters.FileName.isEmpty()) {
            // Sections are read just when the file was chosen anew. Other settings do not affect
            // them, so those builds keep m_sections.
            sections = readSections(parameters.FileName);
            // Called without the lock, after the read and before the test for a stale result.
            if (m_sectionsReadHook)
                m_sectionsReadHook();
        }

        lock.lock();
        m_building = false;
        // Three ways to be out of date: a new request, a new device, or a setting changed while a
        // profile was being applied, which raises no request.
        if (m_buildRequested || revision != m_capabilityRevision || generation != m_settingsGeneration) {
            payload.releaseStorage();
            // The sections read are thrown away with the result: the next build reads again.
            if (reload)
                m_reload = true;
            continue;
        }
        if (isWavMode(mode)) {
            m_sections.clear();
            m_payload = payload;
            m_metrics = metrics;
            m_errorText = error;
            // buildPayload() returns an empty payload on failure, so the word count decides
            // between ready and failed, and m_errorText says why.
            m_status = payload.wordCount() != 0 ? 1 : 0;
        } else {
            if (reload)
                m_sections = sections;
            m_payload = Core::PlaybackPayload();
            if (!m_sections.isEmpty()) {
                m_errorText.clear();
                m_status = 1;
            } else {
                m_metrics = Core::TxPowerMetrics();
                // Having no file counts as done, with nothing to wait for. A programmed file that
                // gave no sections is a failure and stays at 0.
                m_status = parameters.FileName.isEmpty() ? 1 : 0;
            }
        }
        // Slots connected directly run in this thread and may call the getters, so the lock is
        // released for the signal. A request made meanwhile is found by the flag test at the top
        // of the loop.
        lock.unlock();
        emit statusChanged();
        lock.lock();
    }
}

// Works on the copies passed in and not on members, since it runs without the lock. The limits are
// checked again although the setters applied them, because the file is probed afresh and may have
// changed on disk. A failure fills error and returns an empty payload.
Core::PlaybackPayload ArbDataGenerator::buildPayload(const ArbProfile &parameters, ArbFileMode mode,
                                                     const Core::PlaybackCapabilities &capabilities,
                                                     Core::TxPowerMetrics *metrics, QString *error)
{
    const auto fail = [error](const QString &text) {
        *error = text;
        return Core::PlaybackPayload();
    };
    Utils::PlaybackWavInfo info;
    if (!Utils::probePlaybackWav(parameters.FileName, &info, error))
        return {};
    const quint64 capacity = capabilities.maxPayloadBytes;
    if (capacity == 0 || info.dataBytes > capacity)
        return fail(tr("File payload exceeds current device capacity: %1 > %2 bytes").arg(info.dataBytes).arg(capacity));
    const double rate = capabilities.sampleRates.snap(parameters.SampleRate);
    if (!(rate > 0))
        return fail(unplayableRateText());

    const quint64 period = std::min<quint64>(parameters.Period, sampleLimitOf(capabilities));
    const quint64 offset = std::min<quint64>(parameters.SampleOffset, info.sampleCount);
    // With 1000 samples in the file, offset 900, period 500 and 300 samples to use, 100 are read
    // while the period stays 500.
    const quint64 samplesRead =
            std::min<quint64>(availableSamples(offset, period, info.sampleCount), parameters.SamplesToUse);
    if (period == 0)
        return fail(tr("ARB period is invalid"));
    // The count returned here is what must fit, not the 2 * period words asked for. Words take two
    // bytes, so a capacity of 8000 bytes holds 4000 of them; dividing the capacity avoids overflow
    // from doubling the count.
    const quint64 words = Core::IPlaybackBusiness::normalizedPlaybackPayloadWordCount(2 * period, rate);
    if (words == 0 || words > capacity / 2)
        return fail(tr("Normalized ARB payload exceeds current device capacity"));

    Core::WavPeriodRequest request;
    request.path = parameters.FileName;
    request.info = info;
    request.firstSample = offset;
    request.sampleCount = samplesRead;
    request.periodSamples = period;
    request.wordCount = words;
    request.autoScale = parameters.AutoScale || mode == IqsWav;
    request.percent = mode == IqsWav ? 100.0 : parameters.IQScale;
    return Core::buildWavPeriodPayload(request, metrics, error, tr("Failed to normalize short ARB payload"));
}

// Gives each section the number of earlier sections that were followed by a hop. With sections 1,
// 2, 3 and a hop recorded after section 1, they get 0, 1 and 1.
QVector<ArbSection> ArbDataGenerator::readSections(const QString &fileName)
{
    Utils::Decoder decoder;
    QVector<Utils::RepSection> repSections;
    QVector<Utils::HopRecord> hops;
    if (!decoder.open(fileName) || !Utils::readREPChunk(fileName, &repSections))
        return {};
    Utils::readHOPChunk(fileName, &hops);
    QVector<ArbSection> sections;
    int hop = 0;
    for (const Utils::RepSection &section : qAsConst(repSections)) {
        // A section without data is left out of the list, but a hop recorded after it still counts
        // for the sections that follow.
        QVector<qint16> words = decoder.readIQByPos(qint64(section.position), qint64(section.length));
        if (!words.isEmpty())
            sections.append({section.id, words, section.repeatCount, hop});
        // Runs after the append, so a hop takes effect from the next section on. The break counts
        // a section once even if several records name it.
        for (const Utils::HopRecord &record : qAsConst(hops)) {
            if (record.afterSection == section.id) {
                ++hop;
                break;
            }
        }
    }
    return sections;
}

} // namespace Arb
