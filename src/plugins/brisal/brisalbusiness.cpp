#include "brisalbusiness.h"

#include "brisalproperties.h"

#include <core/businesses/businessmanager.h>
#include <core/txpipeline/txapplytypes.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <algorithm>
#include <limits>

using PropertySystem::IProperty;
using PropertySystem::PropertyManager;

namespace {

constexpr quint64 kBytesPerSample = 4;

quint64 timesFour(quint64 samples)
{
    quint64 bytes = 0;
    if (__builtin_mul_overflow(samples, kBytesPerSample, &bytes))
        return std::numeric_limits<quint64>::max();
    return bytes;
}

} // namespace

BrisalBusiness::BrisalBusiness()
{
    using namespace Brisal::PropertyNames;
    static const char *const names[HandleCount] = {SampleRate,    AutoScale, IQScale,  SampleOffset, SamplesToUse,
                                                   SamplesInFile, FileName,  Period,   DataFolder};
    if (PropertyManager *manager = PropertyManager::instance()) {
        for (int i = 0; i < HandleCount; ++i)
            m_properties[size_t(i)] = manager->getProperty(QString::fromLatin1(names[i]));
    }

    // Edits in the panel pass through the same rules as calls.
    const auto onEdit = [this](Handle handle, auto apply) {
        if (IProperty *property = m_properties[handle])
            connect(property, &IProperty::editingFinished, this, [this, property, apply] {
                apply(property->value().toDouble());
            });
    };
    onEdit(SampleRateHandle, [this](double v) { setSampleRate(v); });
    onEdit(AutoScaleHandle, [this](double v) { setAutoScale(v != 0); });
    onEdit(IQScaleHandle, [this](double v) { setIQScale(v); });
    onEdit(SampleOffsetHandle, [this](double v) { setSampleOffset(Brisal::toSampleCount(v)); });
    onEdit(SamplesToUseHandle, [this](double v) { setSamplesToUse(Brisal::toSampleCount(v)); });
    onEdit(PeriodHandle, [this](double v) { setPeriod(Brisal::toSampleCount(v)); });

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
    return timesFour(samplesInFile());
}

quint64 BrisalBusiness::periodFit(quint64 wanted, quint64 capacity) const
{
    const quint64 maxSamples = capacity / kBytesPerSample;
    if (maxSamples == 0)
        return 0;
    if (wanted == 0)
        return 1;
    return std::min(wanted, maxSamples);
}

quint64 BrisalBusiness::samplesToUseLimit(quint64 samplesInFile, quint64 offset, quint64 period)
{
    if (samplesInFile == 0 || period == 0 || offset >= samplesInFile)
        return 0;
    return std::min(samplesInFile - offset, period);
}

void BrisalBusiness::setSamplesToUseMaximum(quint64 limit)
{
    if (IProperty *property = m_properties[SamplesToUseHandle]) {
        if (PropertySystem::PropertyMetadata *metadata = property->metadata())
            metadata->setMaxValue(double(limit));
    }
}

void BrisalBusiness::lowerSamplesToUse(quint64 limit)
{
    setSamplesToUseMaximum(limit);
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
    if (!m_loadedFilePath.isEmpty())
        startLoad(m_loadedFilePath, false);
}

void BrisalBusiness::setFilePath(const QString &path)
{
    m_filePath = path;
}

void BrisalBusiness::onFileSelected(const QString &filePath)
{
    startLoad(filePath, true);
}

void BrisalBusiness::setSampleRate(double rate)
{
    double value = rate > 0 ? rate : 0;
    if (deviceCapabilities().usable())
        value = snapSampleRate(deviceCapabilities(), rate);
    write(SampleRateHandle, value);
    refresh(true);
}

void BrisalBusiness::setAutoScale(bool enabled)
{
    write(AutoScaleHandle, iqsWavLoaded() || enabled ? 1 : 0);
    refresh(false);
}

void BrisalBusiness::setIQScale(double scale)
{
    const double value = iqsWavLoaded() ? 100.0 : scale;
    write(IQScaleHandle, qBound(0.01, value, 100.0));
    refresh(false);
}

void BrisalBusiness::setPeriod(qulonglong wanted)
{
    const quint64 fitted = periodFit(wanted, capacityBytes());
    write(PeriodHandle, double(fitted));
    lowerSamplesToUse(samplesToUseLimit(samplesInFile(), sampleOffset(), fitted));
    refresh(true);
}

void BrisalBusiness::setSampleOffset(qulonglong offset)
{
    const quint64 value = std::min<quint64>(offset, samplesInFile());
    write(SampleOffsetHandle, double(value));
    lowerSamplesToUse(samplesToUseLimit(samplesInFile(), value, period()));
    refresh(true);
}

void BrisalBusiness::setSamplesToUse(qulonglong samples)
{
    const quint64 limit = samplesToUseLimit(samplesInFile(), sampleOffset(), period());
    setSamplesToUseMaximum(limit);
    write(SamplesToUseHandle, double(std::min<quint64>(samples, limit)));
    refresh(true);
}

// ---- Core's side ----

bool BrisalBusiness::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context, QString *error) const
{
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    *context = Core::TxProviderExecutionContext();
    context->providerKind = providerKind();
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;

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
        const bool matched = snapshot.usable() && snapshot.deviceUid == m_deviceUid
                             && snapshot.capabilityRevision == m_capabilityRevision;
        if (matched) {
            payload = m_payload;
            metrics = m_powerMetrics;
            resultError = m_resultError;
        }
        loadRunning = m_loadRunning;
        if (!m_loadedFilePath.isEmpty() && !m_loadRunning && !m_reloadRequested
                && (!matched || (m_payload.wordCount() == 0 && m_resultError.isEmpty()))) {
            m_reloadRequested = true;
            const bool fresh = m_profileRestorePending;
            const QString path = m_loadedFilePath;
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
        context->statusText = !resultError.isEmpty() ? resultError
                              : loadRunning          ? tr("Waveform is loading")
                                                     : tr("No waveform data loaded");
        if (error)
            *error = context->statusText;
    }
    return true;
}

void BrisalBusiness::requestGenerateData()
{
    quint64 identity = 0;
    {
        QMutexLocker lock(&m_payloadMutex);
        if (m_loadRunning || m_reloadRequested || m_payload.hasStorage() || m_loadedFilePath.isEmpty())
            return;
        m_reloadRequested = true;
        identity = m_payload.identity();
    }
    qWarning().noquote() << "[Brisal] Rematerialize released Playback payload" << identity << "from"
                         << m_loadedFilePath;
    startLoad(m_loadedFilePath, false);
}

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
        if (m_capabilityRevision != 0
                && (snapshot.deviceUid != m_deviceUid || snapshot.capabilityRevision != m_capabilityRevision)) {
            discardPayloadLocked();
            ++m_loadGeneration; // a load still running for the old device is dropped
        }
    }
    if (!snapshot.usable())
        return;

    const double rate = read(SampleRateHandle, 0.0).toDouble();
    if (rate > 0) {
        const double snapped = snapSampleRate(snapshot, rate);
        if (snapped > 0)
            write(SampleRateHandle, snapped);
    }
    const quint64 samples = samplesInFile();
    if (samples != 0 && m_properties[PeriodHandle]) {
        const quint64 fitted = periodFit(period(), snapshot.capabilities.playback.maxPayloadBytes);
        write(PeriodHandle, double(fitted));
        lowerSamplesToUse(samplesToUseLimit(samples, sampleOffset(), fitted));
    }
    QMetaObject::invokeMethod(this, "reloadIfPayloadMissing", Qt::QueuedConnection);
}

void BrisalBusiness::reloadIfPayloadMissing()
{
    if (!deviceCapabilities().usable())
        return;
    const bool fresh = m_profileRestorePending;
    {
        QMutexLocker lock(&m_payloadMutex);
        if (Core::BusinessManager::selectedEntryBusiness() != this || m_loadedFilePath.isEmpty() || m_loadRunning
                || m_reloadRequested || m_payload.wordCount() != 0)
            return;
        m_reloadRequested = true;
    }
    startLoad(m_loadedFilePath, fresh);
}

void BrisalBusiness::reset()
{
    m_loadInProgress = false;
    m_loadError.clear();
    {
        QMutexLocker lock(&m_payloadMutex);
        ++m_loadGeneration;
        discardPayloadLocked();
        m_effectiveSampleRate = 0;
        m_iqsWavLoaded = false;
    }
    m_loadedFilePath.clear();
    write(SampleRateHandle, 0.0);
    write(AutoScaleHandle, 0);
    write(IQScaleHandle, 100.0);
    write(SampleOffsetHandle, 0);
    write(SamplesToUseHandle, 0);
    write(SamplesInFileHandle, 0);
    write(FileNameHandle, QString());
    write(PeriodHandle, 0);
    m_filePath.clear();
    emit loadedFileChanged(QString());
}

// ---- loads ----

void BrisalBusiness::startLoad(const QString &path, bool freshFile)
{
    const quint64 generation = ++m_loadGeneration;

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

    BrisalLoadRequest request;
    request.filePath = path;
    request.autoScale = autoScale();
    request.iQScale = iQScale();
    request.freshFile = freshFile;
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
        m_payload.releaseStorage();
        m_payload = Core::PlaybackPayload();
        m_powerMetrics = Core::TxPowerMetrics();
        m_resultError.clear();
        m_loadRunning = true;
        m_reloadRequested = false;
    }

    auto *watcher = new QFutureWatcher<BrisalLoadResult>(this);
    connect(watcher, &QFutureWatcher<BrisalLoadResult>::finished, this,
            [this, watcher, path, generation, freshFile] { onLoadFinished(watcher, path, generation, freshFile); });
    watcher->setFuture(QtConcurrent::run(&BrisalBusiness::loadWaveform, request));
}

void BrisalBusiness::onLoadFinished(QFutureWatcher<BrisalLoadResult> *watcher, const QString &path,
                                    quint64 generation, bool freshFile)
{
    BrisalLoadResult result = watcher->future().result();
    watcher->deleteLater();

    {
        QMutexLocker lock(&m_payloadMutex);
        if (generation != m_loadGeneration) {
            result.payload.releaseStorage(); // nobody else holds it
            return;
        }
        m_loadRunning = false;
        m_deviceUid = result.deviceUid;
        m_capabilityRevision = result.capabilityRevision;
        m_effectiveSampleRate = result.effectiveSampleRate;
        m_iqsWavLoaded = result.iqsWav;
        m_resultError = result.error;
        if (Core::BusinessManager::selectedEntryBusiness() == this) {
            m_payload = result.payload;
        } else {
            // A business that is not selected holds no waveform; it is made again when needed.
            result.payload.releaseStorage();
            m_payload = Core::PlaybackPayload();
        }
        m_powerMetrics = result.powerMetrics;
    }

    if (result.effectiveSampleRate > 0)
        write(SampleRateHandle, result.effectiveSampleRate);
    write(SamplesInFileHandle, double(result.samplesInFile));
    write(FileNameHandle, QFileInfo(path).fileName());
    setSamplesToUseMaximum(samplesToUseLimit(result.samplesInFile, result.sampleOffset, result.period));
    write(SamplesToUseHandle, double(result.samplesRead));
    write(SampleOffsetHandle, double(result.sampleOffset));
    write(PeriodHandle, double(result.period));

    if (result.payload.wordCount() == 0) {
        m_pendingProfile = BrisalProfile();
        m_profileRestorePending = false;
        qWarning().noquote() << "[Brisal] Failed to materialize" << path << result.error;
        emit signalLengthChanged(signalLength());
        emit periodLengthChanged(periodLength());
        emit waveformLoaded(false, result.error);
        emit providerExecutionContextChanged();
        return;
    }

    m_loadedFilePath = path;
    if (m_profileRestorePending) {
        const BrisalProfile profile = m_pendingProfile;
        m_pendingProfile = BrisalProfile();
        m_profileRestorePending = false;
        applyProfileValues(profile, result.samplesInFile);
        if (freshFile)
            startLoad(path, false); // the restored values take effect in a second load
    }
    if (result.iqsWav) {
        write(AutoScaleHandle, 1);
        write(IQScaleHandle, 100.0);
    }
    emit signalLengthChanged(signalLength());
    emit periodLengthChanged(periodLength());
    emit loadedFileChanged(m_loadedFilePath);
    emit waveformLoaded(true, QString());
    emit providerExecutionContextChanged();
    if (isActive())
        requestGenerateData();
}

void BrisalBusiness::applyProfileValues(const BrisalProfile &profile, quint64 samplesInFile)
{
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
    if (samplesInFile != 0 && offset > samplesInFile)
        offset = samplesInFile;
    write(SampleOffsetHandle, double(offset));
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
