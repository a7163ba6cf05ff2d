/*
 * Turns a chosen WAV file and a few settings into a waveform payload for playback. The settings
 * live in shared properties; the setters fit a value to the file and the device, write it and
 * reload the file. startLoad() copies the settings into a request for the thread pool, and
 * onLoadFinished() takes the result only when no newer load has been started. The payload, the
 * device it was made for and the load flags are guarded by m_payloadMutex. Profiles and remote
 * edits are checked first, then use the same fitting rules and loads.
 */
#include "brisalbusiness.h"

#include "brisalpanel.h"
#include "brisalproperties.h"

#include <core/businesses/businessmanager.h>
#include <core/txpipeline/samplerateentry.h>
#include <core/txpipeline/txapplytypes.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaProperty>
#include <QPointer>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <utils/failuretext.h>
#include <utils/wavfile.h>

#include <algorithm>
#include <cmath>
#include <limits>

using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

namespace {

constexpr quint64 kBytesPerSample = 4;

quint64 timesFour(quint64 samples)
{
    quint64 bytes = 0;
    // Saturates on overflow: a wrapped product would be a small capacity and would cut the period
    // down.
    if (__builtin_mul_overflow(samples, kBytesPerSample, &bytes))
        return std::numeric_limits<quint64>::max();
    return bytes;
}

} // namespace

BrisalBusiness::BrisalBusiness()
{
    using namespace Brisal::PropertyNames;
    // The order has to match the Handle values, as the name at place i fills the property that
    // handle i reads.
    static const char *const names[HandleCount] = {SampleRate,    AutoScale, IQScale,  SampleOffset, SamplesToUse,
                                                   SamplesInFile, FileName,  Period,   DataFolder};
    if (PropertyManager *manager = PropertyManager::instance()) {
        for (int i = 0; i < HandleCount; ++i)
            m_properties[size_t(i)] = manager->getProperty(QString::fromLatin1(names[i]));
    }

    // Edits in the panel pass through the same rules as calls.
    const auto onEdit = [this](Handle handle, auto apply) {
        // The value is read when the edit ends and the setter writes the fitted one back. With a
        // usable device that has room, an entered period of 0 comes back as 1.
        if (IProperty *property = m_properties[handle])
            connect(property, &IProperty::editingFinished, this, [this, property, apply] {
                apply(property->value().toDouble());
            });
    };
    if (IProperty *rate = m_properties[SampleRateHandle]) {
        // The callback stays with the rate's metadata, so it holds a guarded pointer: once this
        // object is gone, or without a usable device, it yields an empty domain.
        const QPointer<BrisalBusiness> self(this);
        Core::limitToSampleRates(rate->metadata(), [self] {
            return self && self->deviceCapabilities().usable() ? self->deviceCapabilities().capabilities.playback.sampleRates
                                                               : Core::SampleRateDomain();
        });
    }
    onEdit(SampleRateHandle, [this](double v) { setSampleRate(v); });
    onEdit(AutoScaleHandle, [this](double v) { setAutoScale(v != 0); });
    onEdit(IQScaleHandle, [this](double v) { setIQScale(v); });
    onEdit(SampleOffsetHandle, [this](double v) { setSampleOffset(Brisal::toSampleCount(v)); });
    onEdit(SamplesToUseHandle, [this](double v) { setSamplesToUse(Brisal::toSampleCount(v)); });
    onEdit(PeriodHandle, [this](double v) { setPeriod(Brisal::toSampleCount(v)); });

    // Both outcomes of an accepted load emit this signal, so the load state that remote editors
    // see ends in this one place.
    connect(this, &BrisalBusiness::waveformLoaded, this, [this](bool success, const QString &error) {
        m_loadInProgress = false;
        m_loadError = success ? QString() : error;
        emit providerExecutionContextChanged();
    });
}

// Loads still running finish on the pool; their watchers go with this object and
// their results with the pool's last reference.
BrisalBusiness::~BrisalBusiness() = default;

QString BrisalBusiness::name() const
{
    return QStringLiteral("Brisal");
}

QString BrisalBusiness::fullName() const
{
    return tr("Brisal");
}

QString BrisalBusiness::providerDebugName() const
{
    return QStringLiteral("Brisal");
}

QString BrisalBusiness::remoteEditorKind() const
{
    return QStringLiteral("brisal");
}

// ---- properties ----

void BrisalBusiness::write(Handle handle, const QVariant &value)
{
    // Without the property the value is dropped, and read() then answers with its fallback.
    if (IProperty *property = m_properties[handle])
        property->setValue(value);
}

QVariant BrisalBusiness::read(Handle handle, const QVariant &fallback) const
{
    const IProperty *property = m_properties[handle];
    return property ? property->value() : fallback;
}

quint64 BrisalBusiness::readCount(Handle handle) const
{
    // Counts are kept as doubles in the properties, which is exact up to 2^53 samples.
    return Brisal::toSampleCount(read(handle, 0.0).toDouble());
}

bool BrisalBusiness::autoScale() const
{
    return read(AutoScaleHandle, 0.0).toDouble() != 0;
}

double BrisalBusiness::iQScale() const
{
    return read(IQScaleHandle, 100.0).toDouble();
}

quint64 BrisalBusiness::samplesToUse() const
{
    return readCount(SamplesToUseHandle);
}

quint64 BrisalBusiness::sampleOffset() const
{
    return readCount(SampleOffsetHandle);
}

quint64 BrisalBusiness::samplesInFile() const
{
    return readCount(SamplesInFileHandle);
}

quint64 BrisalBusiness::period() const
{
    return readCount(PeriodHandle);
}

QString BrisalBusiness::fileName() const
{
    return read(FileNameHandle, QString()).toString();
}

double BrisalBusiness::sampleRate() const
{
    // A rate above zero in the property wins; otherwise the loaded file's own rate is used, and 0
    // means that none is known. The mutex is taken here, so callers ask before they lock it
    // themselves.
    const double rate = read(SampleRateHandle, 0.0).toDouble();
    if (rate > 0)
        return rate;
    QMutexLocker lock(&m_payloadMutex);
    if (!m_loadedFilePath.isEmpty() && m_effectiveSampleRate > 0)
        return m_effectiveSampleRate;
    return 0;
}

double BrisalBusiness::signalLength() const
{
    const quint64 samples = samplesToUse();
    const double rate = sampleRate();
    // 48000 samples at a rate of 96000 give 0.5; without samples or a rate the length is 0 and
    // nothing is divided.
    return samples != 0 && rate > 0 ? double(samples) / rate : 0;
}

double BrisalBusiness::periodLength() const
{
    const quint64 samples = period();
    const double rate = sampleRate();
    return samples != 0 && rate > 0 ? double(samples) / rate : 0;
}

bool BrisalBusiness::iqsWavLoaded() const
{
    QMutexLocker lock(&m_payloadMutex);
    return m_iqsWavLoaded;
}

Core::PlaybackPayload BrisalBusiness::payload() const
{
    QMutexLocker lock(&m_payloadMutex);
    return m_payload;
}

Core::TxPowerMetrics BrisalBusiness::powerMetrics() const
{
    QMutexLocker lock(&m_payloadMutex);
    return m_powerMetrics;
}

// ---- fitting rules ----

quint64 BrisalBusiness::capacityBytes() const
{
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
    if (snapshot.usable())
        return snapshot.capabilities.playback.maxPayloadBytes;
    // Without a usable device the file sets the bound, so the period cannot be longer than the
    // file, and without a file it becomes 0.
    return timesFour(samplesInFile());
}

quint64 BrisalBusiness::periodFit(quint64 wanted, quint64 capacity) const
{
    // Whole samples only: 4002 bytes hold 1000. A wish for 5000 then gives 1000, a wish for 0
    // gives 1, and a capacity below 4 bytes gives 0.
    const quint64 maxSamples = capacity / kBytesPerSample;
    if (maxSamples == 0)
        return 0;
    if (wanted == 0)
        return 1;
    return std::min(wanted, maxSamples);
}

quint64 BrisalBusiness::samplesToUseLimit(quint64 samplesInFile, quint64 offset, quint64 period)
{
    // With 1000 samples in the file, offset 900 and period 500, the limit is min(100, 500) = 100.
    // The offset test also keeps the unsigned subtraction from wrapping.
    if (samplesInFile == 0 || period == 0 || offset >= samplesInFile)
        return 0;
    return std::min(samplesInFile - offset, period);
}

void BrisalBusiness::setSamplesToUseMaximum(quint64 limit)
{
    // The field's upper bound depends on file, offset and period, so the setters of offset and
    // period move it along.
    if (IProperty *property = m_properties[SamplesToUseHandle]) {
        if (PropertySystem::PropertyMetadata *metadata = property->metadata())
            metadata->setMaxValue(double(limit));
    }
}

void BrisalBusiness::lowerSamplesToUse(quint64 limit)
{
    setSamplesToUseMaximum(limit);
    // Only ever lowers the count: 800 samples drop to 600 with a limit of 600 and stay at 600 when
    // the limit rises again.
    if (samplesToUse() > limit)
        write(SamplesToUseHandle, double(limit));
}

// ---- setters ----

void BrisalBusiness::refresh(bool lengths)
{
    if (lengths) {
        emit signalLengthChanged(signalLength());
        emit periodLengthChanged(periodLength());
    }
    emit providerExecutionContextChanged();
    // A reload, not a fresh file, so the settings just written go into the request. Several quick
    // edits start several loads, of which the last one counts.
    if (!m_loadedFilePath.isEmpty())
        startLoad(m_loadedFilePath, false);
}

void BrisalBusiness::setFilePath(const QString &path)
{
    m_filePath = path;
}

void BrisalBusiness::onFileSelected(const QString &filePath)
{
    // Loaded as a fresh file: rate, offset, count and period of the file before it are not passed
    // on.
    startLoad(filePath, true);
}

void BrisalBusiness::setSampleRate(double rate)
{
    // Zero, negative and NaN rates all become 0, which lets sampleRate() fall back to the file's
    // rate.
    double value = rate > 0 ? rate : 0;
    if (deviceCapabilities().usable())
        value = snapSampleRate(deviceCapabilities(), rate);
    write(SampleRateHandle, value);
    refresh(true);
}

void BrisalBusiness::setAutoScale(bool enabled)
{
    // An IQS file forces auto scale on, as it forces the scale to 100 in setIQScale().
    write(AutoScaleHandle, iqsWavLoaded() || enabled ? 1 : 0);
    refresh(false);
}

void BrisalBusiness::setIQScale(double scale)
{
    const double value = iqsWavLoaded() ? 100.0 : scale;
    // The same range as in profileSchema(); a scale of 0 becomes 0.01.
    write(IQScaleHandle, qBound(0.01, value, 100.0));
    refresh(false);
}

void BrisalBusiness::setPeriod(qulonglong wanted)
{
    // The period is fitted and written first, because the limit for the samples to use is worked
    // out from the fitted value.
    const quint64 fitted = periodFit(wanted, capacityBytes());
    write(PeriodHandle, double(fitted));
    lowerSamplesToUse(samplesToUseLimit(samplesInFile(), sampleOffset(), fitted));
    refresh(true);
}

void BrisalBusiness::setSampleOffset(qulonglong offset)
{
    // An offset equal to the file's length is allowed; it leaves a limit of 0, so the samples to
    // use drop to 0.
    const quint64 value = std::min<quint64>(offset, samplesInFile());
    write(SampleOffsetHandle, double(value));
    lowerSamplesToUse(samplesToUseLimit(samplesInFile(), value, period()));
    refresh(true);
}

void BrisalBusiness::setSamplesToUse(qulonglong samples)
{
    // Without a file or with a period of 0 the limit is 0, and whatever was asked for becomes 0.
    const quint64 limit = samplesToUseLimit(samplesInFile(), sampleOffset(), period());
    setSamplesToUseMaximum(limit);
    write(SamplesToUseHandle, double(std::min<quint64>(samples, limit)));
    refresh(true);
}

// ---- Core's side ----

bool BrisalBusiness::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const
{
    // False is kept for a null context and for a load that failed. A missing rate or a waveform
    // not there yet returns true, with the reason in statusText.
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    *context = Core::TxProviderExecutionContext();
    context->providerKind = providerKind();
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;

    // Asked before the lock below, since sampleRate() may take the same mutex.
    const double rate = sampleRate();
    if (!(rate > 0)) {
        context->statusText = tr("Sample rate is invalid");
        if (error)
            *error = context->statusText;
        return true;
    }

    const Core::CurrentDeviceCapabilitySnapshot snapshot = deviceCapabilities();
    Core::PlaybackPayload payload;
    Core::TxPowerMetrics metrics;
    QString resultError;
    bool loadRunning = false;
    {
        QMutexLocker lock(&m_payloadMutex);
        // A payload counts only for the device and capability revision it was made for.
        const bool matched = snapshot.usable() && snapshot.deviceUid == m_deviceUid
                             && snapshot.capabilityRevision == m_capabilityRevision;
        if (matched && !m_loadRunning) { // a load under way replaces it
            payload = m_payload;
            if (payload.wordCount() != 0)
                m_loadForRequest = false; // taken
            metrics = m_powerMetrics;
            resultError = m_resultError;
        }
        loadRunning = m_loadRunning;
        // Reloads when the waveform belongs to another device, or is gone without an error. A
        // recorded error for the current device blocks this, or each call would start the failed
        // load again.
        if (!m_loadedFilePath.isEmpty() && !m_loadRunning && !m_reloadRequested
                && (!matched || (m_payload.wordCount() == 0 && m_resultError.isEmpty()))) {
            // Set under the lock so that further calls don't queue a second load; startLoad()
            // clears it.
            m_reloadRequested = true;
            const bool fresh = m_profileRestorePending;
            const QString path = m_loadedFilePath;
            // This method is const and holds the mutex that startLoad() needs, so the load is
            // queued to this object's own thread.
            auto *self = const_cast<BrisalBusiness *>(this);
            QMetaObject::invokeMethod(self, [self, path, fresh] { self->startLoad(path, fresh); },
                                      Qt::QueuedConnection);
        }
    }

    if (payload.wordCount() != 0) {
        context->sampleRate = rate;
        context->payload = payload;
        context->powerMetrics = metrics;
        context->payloadReady = true;
        context->statusText.clear();
        if (error)
            error->clear();
    } else {
        // An error comes before a running load, and that before the plain lack of data.
        context->statusText = !resultError.isEmpty() ? resultError
                              : loadRunning          ? tr("Waveform is loading")
                                                     : tr("No waveform data loaded");
        if (error)
            *error = context->statusText;
        // A load that failed makes nothing to play until something changes: refused, so
        // that a request waiting for the waveform ends and says why.
        if (!resultError.isEmpty())
            return false;
    }
    return true;
}

void BrisalBusiness::requestGenerateData()
{
    quint64 identity = 0;
    {
        QMutexLocker lock(&m_payloadMutex);
        // For a request under way (a retry's, the page reading Off meanwhile): kept whatever
        // page is chosen, whichever load makes it, until a request takes it.
        m_loadForRequest = !m_payload.hasStorage() && !m_loadedFilePath.isEmpty();
        // A load that runs or is queued will serve the request too, and a payload that still has
        // its storage needs none.
        if (m_loadRunning || m_reloadRequested || m_payload.hasStorage() || m_loadedFilePath.isEmpty())
            return;
        m_reloadRequested = true;
        identity = m_payload.identity();
    }
    qWarning().noquote() << "[Brisal] Rematerialize released Playback payload" << identity << "from"
                         << m_loadedFilePath;
    // Outside the locked block, because startLoad() locks the mutex again.
    startLoad(m_loadedFilePath, false);
}

// The caller holds m_payloadMutex. A capability revision of 0 afterwards marks that no result is
// recorded. Clearing m_loadRunning does not stop a load on the pool; applyDeviceCapabilities() and
// reset() step m_loadGeneration so that its result is dropped.
void BrisalBusiness::discardPayloadLocked()
{
    m_payload.releaseStorage();
    m_payload = Core::PlaybackPayload();
    m_powerMetrics = Core::TxPowerMetrics();
    m_deviceUid = 0;
    m_capabilityRevision = 0;
    m_resultError.clear();
    m_loadRunning = false;
    m_reloadRequested = false;
}

void BrisalBusiness::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    IPlaybackBusiness::applyDeviceCapabilities(snapshot);
    {
        QMutexLocker lock(&m_payloadMutex);
        // Revision 0 means no result yet, so nothing is discarded. A first load still running for
        // the old device fails the match in buildPlaybackExecutionContext() later and is repeated
        // there.
        if (m_capabilityRevision != 0
                && (snapshot.deviceUid != m_deviceUid || snapshot.capabilityRevision != m_capabilityRevision)) {
            discardPayloadLocked();
            ++m_loadGeneration; // a load still running for the old device is dropped
        }
    }
    if (!snapshot.usable())
        return;

    // Read from the property, not through sampleRate(): a rate left at 0 has to stay 0 and not
    // turn into the file's.
    const double rate = read(SampleRateHandle, 0.0).toDouble();
    if (rate > 0) {
        const double snapped = snapSampleRate(snapshot, rate);
        if (snapped > 0)
            write(SampleRateHandle, snapped);
    }
    const quint64 samples = samplesInFile();
    if (samples != 0 && m_properties[PeriodHandle]) {
        // The new device may hold less, so the period is fitted again, and after it the samples to
        // use.
        const quint64 fitted = periodFit(period(), snapshot.capabilities.playback.maxPayloadBytes);
        write(PeriodHandle, double(fitted));
        lowerSamplesToUse(samplesToUseLimit(samples, sampleOffset(), fitted));
    }
    // Called by name, so reloadIfPayloadMissing() has to stay a slot or invokable; queued, it runs
    // once this call has returned.
    QMetaObject::invokeMethod(this, "reloadIfPayloadMissing", Qt::QueuedConnection);
}

void BrisalBusiness::reloadIfPayloadMissing()
{
    if (!deviceCapabilities().usable())
        return;
    // A restored profile still waiting needs a fresh load, since onLoadFinished() applies its
    // values and then loads once more.
    const bool fresh = m_profileRestorePending;
    {
        QMutexLocker lock(&m_payloadMutex);
        // Only the selected business loads on its own; another one waits until a request needs its
        // waveform.
        if (Core::BusinessManager::selectedEntryBusiness() != this || m_loadedFilePath.isEmpty() || m_loadRunning
                || m_reloadRequested || m_payload.wordCount() != 0)
            return;
        m_reloadRequested = true;
    }
    startLoad(m_loadedFilePath, fresh);
}

void BrisalBusiness::forgetFile()
{
    {
        QMutexLocker lock(&m_payloadMutex);
        discardPayloadLocked();
        m_effectiveSampleRate = 0;
        m_iqsWavLoaded = false;
    }
    m_loadedFilePath.clear();
    // Written directly, because the setters would fit the values and refresh: setPeriod(0) would
    // store 1 with a usable device.
    write(SampleRateHandle, 0.0);
    write(AutoScaleHandle, 0);
    write(IQScaleHandle, 100.0);
    write(SampleOffsetHandle, 0);
    write(SamplesToUseHandle, 0);
    write(SamplesInFileHandle, 0);
    write(FileNameHandle, QString());
    write(PeriodHandle, 0);
}

void BrisalBusiness::reset()
{
    m_loadInProgress = false;
    m_loadError.clear();
    {
        QMutexLocker lock(&m_payloadMutex);
        // A load still running now has an old number, so its result cannot bring the file back.
        ++m_loadGeneration;
    }
    forgetFile();
    m_filePath.clear();
    if (m_panel)
        m_panel->reset();
    emit loadedFileChanged(QString());
}

// ---- loads ----

void BrisalBusiness::startLoad(const QString &path, bool freshFile)
{
    // Each load has its own number, and only the newest may deliver. If two edits start loads 5
    // and 6, the result of 5 is released whenever it arrives.
    const quint64 generation = ++m_loadGeneration;

    // An empty path unloads the file. A waiting profile goes with it, while the rate and the scale
    // settings stay as they are.
    if (path.isEmpty()) {
        m_loadInProgress = false;
        m_loadError.clear();
        m_pendingProfile = BrisalProfile();
        m_profileRestorePending = false;
        {
            QMutexLocker lock(&m_payloadMutex);
            discardPayloadLocked();
            m_effectiveSampleRate = 0;
            m_iqsWavLoaded = false;
        }
        write(SamplesInFileHandle, 0);
        write(SamplesToUseHandle, 0);
        write(SampleOffsetHandle, 0);
        write(PeriodHandle, 0);
        m_loadedFilePath.clear();
        emit loadedFileChanged(QString());
        emit providerExecutionContextChanged();
        return;
    }

    // The request is filled on this thread and copied into the worker, which therefore reads none
    // of this object's state.
    BrisalLoadRequest request;
    request.filePath = path;
    request.autoScale = autoScale();
    request.iQScale = iQScale();
    request.freshFile = freshFile;
    // For a fresh file these stay at the request's defaults, so that the old file's cut is not
    // applied to it.
    if (!freshFile) {
        request.sampleRate = sampleRate();
        request.sampleOffset = sampleOffset();
        request.samplesToUse = samplesToUse();
        request.period = period();
    }
    m_loadInProgress = true;
    m_loadError.clear();
    emit providerExecutionContextChanged();
    request.capabilities = deviceCapabilities();
    {
        QMutexLocker lock(&m_payloadMutex);
        // A new file may fail to load: the one loaded keeps its waveform until it has
        // a successor. A reload of it with other values makes its waveform stale.
        if (!freshFile) {
            m_payload.releaseStorage();
            m_payload = Core::PlaybackPayload();
            m_powerMetrics = Core::TxPowerMetrics();
        }
        // From here on buildPlaybackExecutionContext() reports a running load, and the queued
        // reload, if there was one, counts as started.
        m_resultError.clear();
        m_loadRunning = true;
        m_reloadRequested = false;
    }

    auto *watcher = new QFutureWatcher<BrisalLoadResult>(this);
    // Connected before setFuture(), or a load that ends at once could finish unnoticed.
    connect(watcher, &QFutureWatcher<BrisalLoadResult>::finished, this,
            [this, watcher, path, generation, freshFile] { onLoadFinished(watcher, path, generation, freshFile); });
    watcher->setFuture(QtConcurrent::run([request] {
        return Utils::catchingFailure([&] { return loadWaveform(request); }, [&request](const QString &why) {
            // The failed result still names its device. Otherwise a failed reload would not match
            // the current one, its error would not be shown, and the same load would be started
            // over and over.
            BrisalLoadResult failed;
            failed.deviceUid = request.capabilities.deviceUid;
            failed.capabilityRevision = request.capabilities.capabilityRevision;
            failed.error = why;
            return failed;
        });
    }));
}

void BrisalBusiness::onLoadFinished(QFutureWatcher<BrisalLoadResult> *watcher, const QString &path,
                                    quint64 generation, bool freshFile)
{
    BrisalLoadResult result = watcher->future().result();
    // Ahead of the early returns, so that the watchers of outdated loads go too; deferred, as this
    // runs inside the watcher's signal.
    watcher->deleteLater();

    const bool failed = result.payload.wordCount() == 0;
    {
        QMutexLocker lock(&m_payloadMutex);
        // m_loadRunning is left alone here: it may already belong to the newer load.
        if (generation != m_loadGeneration) {
            result.payload.releaseStorage(); // nobody else holds it
            return;
        }
        m_loadRunning = false;
        if (failed && freshFile) {
            // A file that cannot be loaded changes nothing: the one loaded before, if
            // any, keeps its settings and waveform. Without one the error stays to tell.
            if (m_loadedFilePath.isEmpty()) {
                m_deviceUid = result.deviceUid;
                m_capabilityRevision = result.capabilityRevision;
                m_resultError = result.error;
            }
            // Writing a property can reach code that asks this object for values, and those
            // getters lock the same mutex.
            lock.unlock();
            // Puts the name of the file that stays loaded back, or clears it when there is none.
            write(FileNameHandle, m_loadedFilePath.isEmpty() ? QString() : QFileInfo(m_loadedFilePath).fileName());
            reportFailedLoad(path, result.error);
            return;
        }
        m_deviceUid = result.deviceUid;
        m_capabilityRevision = result.capabilityRevision;
        m_effectiveSampleRate = result.effectiveSampleRate;
        m_iqsWavLoaded = result.iqsWav;
        m_resultError = result.error;
        m_payload.releaseStorage(); // the waveform of the file loaded before, kept until now
        if (m_loadForRequest || Core::BusinessManager::selectedEntryBusiness() == this) {
            m_payload = result.payload;
        } else {
            // A business that is not selected holds no waveform; it is made again when needed.
            result.payload.releaseStorage();
            m_payload = Core::PlaybackPayload();
        }
        m_powerMetrics = result.powerMetrics;
    }

    // A result without a rate leaves the property as it was.
    if (result.effectiveSampleRate > 0)
        write(SampleRateHandle, result.effectiveSampleRate);
    // The properties take over what the load really used, which may differ from what was asked
    // for.
    write(SamplesInFileHandle, double(result.samplesInFile));
    write(FileNameHandle, QFileInfo(path).fileName());
    setSamplesToUseMaximum(samplesToUseLimit(result.samplesInFile, result.sampleOffset, result.period));
    write(SamplesToUseHandle, double(result.samplesRead));
    write(SampleOffsetHandle, double(result.sampleOffset));
    write(PeriodHandle, double(result.period));

    // A failed reload, or a fresh load would have returned above. Its error is recorded by now, so
    // it is not retried until something changes.
    if (failed) {
        reportFailedLoad(path, result.error);
        return;
    }

    m_loadedFilePath = path;
    if (m_profileRestorePending) {
        const BrisalProfile profile = m_pendingProfile;
        // Cleared before the second load starts, so that load does not restore the profile again
        // and the chain ends there.
        m_pendingProfile = BrisalProfile();
        m_profileRestorePending = false;
        applyProfileValues(profile, result.samplesInFile);
        if (freshFile)
            startLoad(path, false); // the restored values take effect in a second load
    }
    // The fixed scale settings of an IQS file overrule those a profile may just have written.
    if (result.iqsWav) {
        write(AutoScaleHandle, 1);
        write(IQScaleHandle, 100.0);
    }
    emit signalLengthChanged(signalLength());
    emit periodLengthChanged(periodLength());
    emit loadedFileChanged(m_loadedFilePath);
    emit waveformLoaded(true, QString());
    emit providerExecutionContextChanged();
    // Does nothing when the payload was kept. If it was released above, this marks the next load
    // as wanted, so that its waveform stays.
    if (isActive())
        requestGenerateData();
}

void BrisalBusiness::reportFailedLoad(const QString &path, const QString &error)
{
    // The values belonged to the file that failed and must not be applied to the next one.
    m_pendingProfile = BrisalProfile();
    m_profileRestorePending = false;
    qWarning().noquote() << "[Brisal] Failed to materialize" << path << error;
    emit signalLengthChanged(signalLength());
    emit periodLengthChanged(periodLength());
    // The handler set up in the constructor stores the error and ends the load state.
    emit waveformLoaded(false, error);
    emit providerExecutionContextChanged();
}

void BrisalBusiness::applyProfileValues(const BrisalProfile &profile, quint64 samplesInFile)
{
    // Writes the properties directly, since each setter would start a load of its own. The order
    // matters: the limit for the samples to use needs the fitted period and offset.
    const Core::CurrentDeviceCapabilitySnapshot &snapshot = deviceCapabilities();
    double rate = profile.sampleRate;
    if (snapshot.usable())
        rate = snapSampleRate(snapshot, rate);
    write(SampleRateHandle, rate > 0 ? rate : 0.0);
    write(AutoScaleHandle, profile.autoScale ? 1 : 0);
    write(IQScaleHandle, qBound(0.01, profile.iQScale, 100.0));
    write(FileNameHandle, profile.fileName);
    const quint64 capacity = snapshot.usable() ? snapshot.capabilities.playback.maxPayloadBytes
                                               : timesFour(samplesInFile);
    const quint64 fitted = periodFit(profile.period, capacity);
    write(PeriodHandle, double(fitted));
    quint64 offset = profile.sampleOffset;
    // A count of 0 means the file's length is not known, and the offset is then kept as given.
    if (samplesInFile != 0 && offset > samplesInFile)
        offset = samplesInFile;
    write(SampleOffsetHandle, double(offset));
    // Without a file length the period is the bound: period 500 and 800 samples give 500. If the
    // period was fitted to 0 as well, the profile's 800 stay.
    quint64 limit = 0;
    if (samplesInFile != 0)
        limit = samplesToUseLimit(samplesInFile, offset, fitted);
    else
        limit = fitted != 0 ? fitted : profile.samplesToUse;
    setSamplesToUseMaximum(limit);
    write(SamplesToUseHandle, double(std::min<quint64>(profile.samplesToUse, limit)));
    emit signalLengthChanged(signalLength());
    emit periodLengthChanged(periodLength());
}

// ---- panel ----

QString BrisalBusiness::rootFolder() const
{
    // The data folder property decides when it exists; m_filePath only stands in for it.
    return m_properties[DataFolderHandle] ? m_properties[DataFolderHandle]->value().toString() : m_filePath;
}

Core::Panel *BrisalBusiness::createControlPanel()
{
    auto *panel = new BrisalPanel;
    m_panel = panel;
    panel->setRootPath(rootFolder());
    panel->onLoadedFileChanged(m_loadedFilePath);
    // A profile applied before the panel existed left its browser state waiting, and the new panel
    // picks it up. Gaps are filled from the loaded file.
    if (m_profileRestorePending) {
        QString folder = m_pendingProfile.currentPath;
        if (folder.isEmpty() && !m_loadedFilePath.isEmpty())
            folder = QFileInfo(m_loadedFilePath).absolutePath();
        const QString selected =
                !m_pendingProfile.selectedListItemPath.isEmpty() ? m_pendingProfile.selectedListItemPath : m_loadedFilePath;
        panel->restoreListState(folder, selected, m_pendingProfile.listVerticalScrollValue);
    }
    return panel;
}

// ---- paths from outside ----

QString BrisalBusiness::canonicalWavInside(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || path.isEmpty())
        return {};
    const QFileInfo file(path);
    // The canonical path has links and ".." resolved and is empty for something that does not
    // exist, which the test below refuses.
    const QString canonicalRoot = QDir::fromNativeSeparators(QDir::cleanPath(QFileInfo(folder).canonicalFilePath()));
    const QString canonicalFile = QDir::fromNativeSeparators(QDir::cleanPath(file.canonicalFilePath()));
    if (canonicalRoot.isEmpty() || canonicalFile.isEmpty() || !file.isFile())
        return {};
    // The file read is the link's target: both names must be WAV names.
    const auto isWav = [](const QString &name) {
        return QFileInfo(name).suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0;
    };
    if (!isWav(path) || !isWav(canonicalFile))
        return {};
    // Letter case only folds where the file system folds it too.
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    // The closing slash matters: without it "/data/wav2/a.wav" would count as inside "/data/wav".
    const QString prefix = canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    if (!canonicalFile.startsWith(prefix, sensitivity))
        return {};
    return canonicalFile;
}

// ---- profile ----

namespace {

// Profiles and the minibar's snapshots carry counts as signed 64-bit numbers: the
// largest double below 2^63 is the largest count they hold.
constexpr double kLargestCount = 9223372036854774784.0;

// Larger counts are cut to the limit, as the cast would turn 2^63 and above negative.
qlonglong profileCount(quint64 count)
{
    return qlonglong(std::min<quint64>(count, quint64(kLargestCount)));
}

} // namespace

// The keys are shared with getProfile() and with the properties of BrisalProfile, which
// applyProfileObject() looks up by name, so a key has to be renamed in all three.
Core::ProfileSchema BrisalBusiness::profileSchema() const
{
    using Core::ProfileField;
    const double largest = std::numeric_limits<double>::max();
    return Core::ProfileSchema::of({
            ProfileField::text(QStringLiteral("filePath")),
            ProfileField::text(QStringLiteral("selectedFilePath")),
            ProfileField::text(QStringLiteral("fileName")),
            ProfileField::real(QStringLiteral("sampleRate"), 0, largest),
            ProfileField::boolean(QStringLiteral("autoScale")),
            ProfileField::real(QStringLiteral("iQScale"), 0.01, 100),
            ProfileField::real(QStringLiteral("sampleOffset"), 0, kLargestCount),
            ProfileField::real(QStringLiteral("samplesToUse"), 0, kLargestCount),
            ProfileField::real(QStringLiteral("period"), 0, kLargestCount),
            ProfileField::text(QStringLiteral("currentPath")),
            ProfileField::text(QStringLiteral("selectedListItemPath")),
            ProfileField::integer(QStringLiteral("listVerticalScrollValue"), -1),
    });
}

QMap<QString, QVariant> BrisalBusiness::getProfile() const
{
    QMap<QString, QVariant> profile;
    profile.insert(QStringLiteral("filePath"), m_filePath);
    profile.insert(QStringLiteral("selectedFilePath"), m_loadedFilePath);
    profile.insert(QStringLiteral("currentPath"), m_panel ? m_panel->currentPath() : QString());
    profile.insert(QStringLiteral("selectedListItemPath"), m_panel ? m_panel->selectedListItemPath() : QString());
    // -1 stands for no panel and is the lowest value the schema allows.
    profile.insert(QStringLiteral("listVerticalScrollValue"), m_panel ? m_panel->listVerticalScrollValue() : -1);
    // The raw property, so that an unset rate is saved as 0 and not as the present file's rate.
    profile.insert(QStringLiteral("sampleRate"), read(SampleRateHandle, 0.0).toDouble());
    profile.insert(QStringLiteral("autoScale"), autoScale());
    profile.insert(QStringLiteral("iQScale"), iQScale());
    profile.insert(QStringLiteral("samplesToUse"), profileCount(samplesToUse()));
    profile.insert(QStringLiteral("sampleOffset"), profileCount(sampleOffset()));
    profile.insert(QStringLiteral("fileName"), fileName());
    profile.insert(QStringLiteral("period"), profileCount(period()));
    return profile;
}

void BrisalBusiness::setProfile(const QMap<QString, QVariant> &profile)
{
    // Also for callers that skip applyProfile(): nothing unchecked reaches the load.
    QString refusal;
    // A refused profile changes nothing, neither settings nor the loaded file.
    if (!profileSchema().check(profile, nullptr, &refusal)) {
        qWarning().noquote() << "[Brisal] Profile refused:" << refusal;
        return;
    }
    applyProfileObject(QJsonObject::fromVariantMap(profile));
}

BrisalBusiness::ProbedFile BrisalBusiness::probeFile(const QString &path)
{
    ProbedFile probed;
    if (path.isEmpty())
        return probed;
    Utils::PlaybackWavInfo info;
    QString error;
    // A file without a rate or samples counts as not found, which callers see by the empty path.
    if (!Utils::probePlaybackWav(path, &info, &error) || info.sampleRate == 0 || info.sampleCount == 0)
        return probed;
    probed.path = QFileInfo(path).absoluteFilePath();
    probed.sampleCount = info.sampleCount;
    probed.sampleRate = double(info.sampleRate);
    probed.iqs = info.format == Utils::PlaybackWavInfo::Iqs;
    return probed;
}

QString BrisalBusiness::resolveProfileFile(const BrisalProfile &profile, const QString &root)
{
    // The first candidate inside the root wins: the stored full path, then the file name in the
    // browsed folder, in the profile's folder, and on its own.
    QStringList candidates{profile.selectedFilePath};
    if (!profile.fileName.isEmpty()) {
        if (!profile.currentPath.isEmpty())
            candidates << QDir(profile.currentPath).filePath(profile.fileName);
        if (!profile.filePath.isEmpty())
            candidates << QDir(profile.filePath).filePath(profile.fileName);
        // A bare name is looked up from the working folder and still has to lie inside the root.
        candidates << profile.fileName;
    }
    for (const QString &candidate : qAsConst(candidates)) {
        if (!canonicalWavInside(root, candidate).isEmpty())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return {};
}

void BrisalBusiness::applyProfileObject(const QJsonObject &object)
{
    BrisalProfile record;
    const QMetaObject &meta = BrisalProfile::staticMetaObject;
    // Copies by property name, starting at the record's own properties, so one added to
    // BrisalProfile is read here without further code.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        property.writeOnGadget(&record, object.value(QLatin1String(property.name())).toVariant());
    }

    // Paths in the profile are only trusted inside the data folder known before it.
    const QString root = rootFolder();
    // Only after the root was taken: without a data folder property rootFolder() returns
    // m_filePath, and the profile would pick its own root.
    if (!record.filePath.isEmpty())
        m_filePath = record.filePath;
    const ProbedFile probed = probeFile(resolveProfileFile(record, root));
    const bool found = !probed.path.isEmpty();

    if (found) {
        {
            QMutexLocker lock(&m_payloadMutex);
            discardPayloadLocked();
            // The probe already gives rate and length, so the profile's values can be fitted and
            // shown before the waveform is loaded.
            m_effectiveSampleRate = probed.sampleRate;
            m_iqsWavLoaded = probed.iqs;
        }
        m_loadedFilePath = probed.path;
        write(SamplesInFileHandle, double(probed.sampleCount));
        applyProfileValues(record, probed.sampleCount);
        // The profile left the rate open, so the file's own is used, snapped to the device if
        // there is one.
        if (!(read(SampleRateHandle, 0.0).toDouble() > 0)) {
            double rate = probed.sampleRate;
            if (deviceCapabilities().usable())
                rate = snapSampleRate(deviceCapabilities(), rate);
            write(SampleRateHandle, rate > 0 ? rate : 0.0);
        }
        // Replaces the name from the profile, which may differ from the file that was found.
        write(FileNameHandle, QFileInfo(probed.path).fileName());
    } else {
        forgetFile();
        // forgetFile() sets the count to 0 but leaves the field's upper bound, which is closed
        // here.
        setSamplesToUseMaximum(0);
        m_pendingProfile = BrisalProfile();
        m_profileRestorePending = false;
    }

    // The browser stays inside the data folder too.
    const auto inRoot = [&root](const QString &folder) {
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        // The root itself is allowed, and the slash keeps out folders whose names merely begin
        // like it.
        return !canonicalRoot.isEmpty() && !canonical.isEmpty()
               && (canonical == canonicalRoot || canonical.startsWith(canonicalRoot + QLatin1Char('/')));
    };
    QString folder = record.currentPath;
    // A folder outside only loses its place in the browser; the rest of the profile still applies.
    if (!folder.isEmpty() && !inRoot(folder)) {
        qWarning().noquote() << "[Brisal] Profile folder outside the data folder ignored:" << folder;
        folder.clear();
    }
    if (folder.isEmpty() && found)
        folder = QFileInfo(probed.path).absolutePath();
    QString selected = record.selectedListItemPath;
    if (selected.isEmpty() && found)
        selected = probed.path;
    if (m_panel) {
        m_panel->setRootPath(root);
        m_panel->onLoadedFileChanged(probed.path);
        m_panel->restoreListState(folder, selected, record.listVerticalScrollValue);
    }

    if (found) {
        // Kept for onLoadFinished(), which fits the values again to the length the load reports.
        m_pendingProfile = record;
        m_profileRestorePending = true;
        // The selected business loads at once; another one keeps just the path and makes its
        // waveform when it is needed.
        if (Core::BusinessManager::selectedEntryBusiness() == this) {
            startLoad(probed.path, true);
        } else {
            m_loadedFilePath = probed.path;
            QMutexLocker lock(&m_payloadMutex);
            discardPayloadLocked();
        }
        // Covers a business that becomes selected before the queued call runs; with a load already
        // running the call returns without effect.
        QMetaObject::invokeMethod(this, "reloadIfPayloadMissing", Qt::QueuedConnection);
    }
    emit signalLengthChanged(signalLength());
    emit periodLengthChanged(periodLength());
}

// ---- remote editor ----

QJsonObject BrisalBusiness::remoteEditorState() const
{
    return QJsonObject{{QStringLiteral("rootPath"), rootFolder()},
                       {QStringLiteral("loadedFilePath"), m_loadedFilePath},
                       {QStringLiteral("loadInProgress"), m_loadInProgress},
                       {QStringLiteral("loadError"), m_loadError},
                       {QStringLiteral("samplesInFile"), double(samplesInFile())},
                       {QStringLiteral("signalLength"), signalLength()},
                       {QStringLiteral("periodLength"), periodLength()},
                       {QStringLiteral("iqsWavLoaded"), iqsWavLoaded()}};
}

QHash<QString, std::pair<double, double>> BrisalBusiness::remoteEntryLimits() const
{
    // The key is the one that "set-field" takes, so an editor can match the limits to its field.
    return {{QStringLiteral("sampleRate"), entryLimitsOf(m_properties[SampleRateHandle])}};
}

QHash<QString, Core::IBusiness::EntryPieces> BrisalBusiness::remoteEntryPieces() const
{
    return {{QStringLiteral("sampleRate"), entryPiecesOf(m_properties[SampleRateHandle])}};
}

bool BrisalBusiness::applyRemoteEditorAction(const QString &action, const QJsonObject &args, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (action == QLatin1String("set-field")) {
        const QString key = args.value(QLatin1String("key")).toString();
        const QJsonValue value = args.value(QLatin1String("value"));
        const QString invalid = tr("Unknown or invalid Brisal field: %1").arg(key);
        if (key == QLatin1String("autoScale")) {
            if (!value.isBool())
                return fail(invalid);
            setAutoScale(value.toBool());
        } else {
            static const QStringList numeric = {QStringLiteral("sampleRate"), QStringLiteral("iQScale"),
                                                QStringLiteral("samplesToUse"), QStringLiteral("sampleOffset"),
                                                QStringLiteral("period")};
            if (!numeric.contains(key) || !value.isDouble())
                return fail(invalid);
            QString why;
            // Checked as a profile with one field: a scale of 150 is refused with a reason here,
            // while setIQScale() would silently cut it to 100.
            if (!profileSchema().check({{key, value.toDouble()}}, nullptr, &why))
                return fail(why);
            if (beyondEntryLimits(key, value.toDouble(), error))
                return false;
            const double number = value.toDouble();
            if (key == QLatin1String("sampleRate"))
                setSampleRate(number);
            else if (key == QLatin1String("iQScale"))
                setIQScale(number);
            else if (key == QLatin1String("samplesToUse"))
                setSamplesToUse(Brisal::toSampleCount(number));
            else if (key == QLatin1String("sampleOffset"))
                setSampleOffset(Brisal::toSampleCount(number));
            else
                setPeriod(Brisal::toSampleCount(number));
        }
    } else if (action == QLatin1String("select-file")) {
        // The canonical path that passed the test is the one loaded, not the text that was sent.
        const QString canonical = canonicalWavInside(rootFolder(), args.value(QLatin1String("path")).toString());
        if (canonical.isEmpty())
            return fail(tr("The selected waveform file is outside the configured waveform directory."));
        // True only means that the load has started; its outcome shows in loadInProgress and
        // loadError of remoteEditorState().
        startLoad(canonical, true);
    } else if (action == QLatin1String("clear-file")) {
        startLoad(QString(), true);
        // startLoad() leaves the file name property alone when it unloads, so it is cleared here
        // and the change announced once more.
        write(FileNameHandle, QString());
        emit providerExecutionContextChanged();
    } else {
        return Core::IBusiness::applyRemoteEditorAction(action, args, error);
    }
    if (error)
        error->clear();
    return true;
}
