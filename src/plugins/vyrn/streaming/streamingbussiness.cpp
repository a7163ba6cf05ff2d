#include "streamingbussiness.h"

#include "streamingpanel.h"
#include "streamingtempfiles.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <core/devicemanager/devicemanager.h>
#include <utils/failuretext.h>
#include <utils/leftbehind.h>
#include <utils/unitformat.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>

#include <chrono>
#include <cmath>

namespace VYRN {

double streamingPlaybackPosition(quint64 totalSamples, double sampleRate, qint64 startUs, qint64 nowUs)
{
    if (!(sampleRate > 0))
        return 0;
    if (double(totalSamples) * 1e6 / sampleRate <= 1e6)
        return 100;
    if (nowUs < startUs)
        return 0;
    const auto played = quint64(double(nowUs - startUs) * sampleRate / 1e6);
    return double(played % totalSamples) / double(totalSamples) * 100.0;
}

} // namespace VYRN

namespace {

// A block the answering instrument did not take leaves a gap (an underrun) and the stream
// goes on; three in a row are an instrument that no longer takes them. Blocks lost to a
// hang (not answered in time) do not count: the stream goes on once it answers. A link
// that is gone is told apart at once and ends the stream on the first failure.
constexpr int kMaxConsecutiveUndelivered = 3;

PropertySystem::IProperty *streamProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

} // namespace

StreamingBussiness::StreamingBussiness()
    : m_panel(new StreamingPanel)
    , m_generator(new VYRN::StreamingDataGenerator(this))
{
    // Shared, so the worker never reaches into the panel, which the page may delete.
    m_totalSamples = m_panel->totalSamplesCounter();
    m_generator->setSendCallback([this](const DeviceDataRequest &request) { sendRequest(request); });

    // A change of the common settings reaches the stream as the request the session hands
    // over with it (setBridgedApplyRequest): one configuration per edit.

    m_iqScaleProperty = streamProperty("Streaming_IQScale");
    if (m_iqScaleProperty) {
        PropertySystem::PropertyMetadata *metadata = m_iqScaleProperty->metadata();
        metadata->setDecimals(2);
        metadata->setMinValue(0.01);
        metadata->setMaxValue(100);
        metadata->setStep(1);
        m_iqScaleProperty->setValue(m_generator->iqScale());
        connect(m_iqScaleProperty, &PropertySystem::IProperty::editingFinished, this,
                &StreamingBussiness::onIQScaleEditingFinished);
        connect(m_generator, &VYRN::StreamingDataGenerator::iqScaleChanged, this, [this] {
            if (m_iqScaleProperty)
                m_iqScaleProperty->setValue(m_generator->iqScale());
        });
    }
    m_sampleRateProperty = streamProperty("Streaming_SampleRate");
    if (m_sampleRateProperty) {
        PropertySystem::PropertyMetadata *metadata = m_sampleRateProperty->metadata();
        metadata->setMinValue(Utils::MinStreamingSampleRate);
        metadata->setMaxValue(Utils::MaxStreamingSampleRate);
        metadata->setStep(1000000);
        m_sampleRateProperty->setValue(m_generator->sampleRate());
        connect(m_sampleRateProperty, &PropertySystem::IProperty::editingFinished, this,
                &StreamingBussiness::onSampleRateEditingFinished);
        connect(m_generator, &VYRN::StreamingDataGenerator::sampleRateChanged, this, [this] {
            if (m_sampleRateProperty)
                m_sampleRateProperty->setValue(m_generator->sampleRate());
        });
    }
    // However the rate changed (an edit, a profile, a refusal gone back): the session hands
    // it as a numbered request, configured in its turn.
    connect(m_generator, &VYRN::StreamingDataGenerator::sampleRateChanged, this,
            &StreamingBussiness::providerExecutionContextChanged);
    m_fileListProperty = streamProperty("Streaming_FileList");
    if (m_fileListProperty) {
        connect(m_fileListProperty, &PropertySystem::IProperty::editingFinished, this,
                &StreamingBussiness::onFileListEditingFinished);
        connect(m_generator, &VYRN::StreamingDataGenerator::fileListChanged, this, [this] {
            if (m_fileListProperty)
                m_fileListProperty->setValue(m_generator->fileList());
        });
    }

    connect(this, &StreamingBussiness::playbackPosChanged, m_panel, &StreamingPanel::onPlaybackPosChanged);
    connect(m_panel, &StreamingPanel::requestDeleteTempFiles, this, &StreamingBussiness::onRequestDeleteTempFiles);
    connect(m_generator, &VYRN::StreamingDataGenerator::filesReleased, this, &StreamingBussiness::onFilesReleased,
            Qt::QueuedConnection);
    connect(
        m_generator, &VYRN::StreamingDataGenerator::sourceUnreadable, this,
        [this](const QString &path) {
            endStream(tr("Streaming stopped: the file %1 can no longer be read.").arg(QDir::toNativeSeparators(path)));
        },
        Qt::DirectConnection);
    connect(m_generator, &VYRN::StreamingDataGenerator::readingFailed, this,
            [this](const QString &why) { endStream(failureMessage(why)); }, Qt::DirectConnection);

    if (Core::DeviceManager *devices = Core::DeviceManager::instance())
        connect(devices, &Core::DeviceManager::currentDeviceLost, this, &StreamingBussiness::onCurrentDeviceLost);

    controlPanel();

    m_worker = QThread::create([this] { workerLoop(); });
    m_worker->setObjectName(QStringLiteral("StreamingBussinessWorker"));
    m_worker->setParent(this);
    m_worker->start(QThread::HighPriority);
}

StreamingBussiness::~StreamingBussiness()
{
    if (!endThreadsBeforeDeletion()) {
        // Deleted without asking first: a running thread must not be destroyed.
        Utils::leaveBehind(m_worker);
    }
    m_pendingTempFiles.clear();
    // A page that showed the panel owns it; one never shown would be lost otherwise.
    if (m_panel && !m_panel->parent())
        delete m_panel.data();
}

bool StreamingBussiness::endThreadsBeforeDeletion()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quitRequested = true;
        m_configurationPending = true;
        m_running = false;
    }
    m_senderLoopIdle = 1;
    m_wake.notify_all();
    // Releases a worker waiting for data; the generator's own thread ends here too.
    m_generator->stop();
    // Once the quit is seen under the lock, a worker that is not busy never starts a call:
    // it is only slow to end (not yet scheduled on a loaded machine) and is waited for. Only
    // one in a call is waited for within the exit's bound, and may be given up on.
    const auto finished = [this](int ms) {
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            busy = m_workerBusy;
        }
        return busy ? m_worker->wait(ulong(ms)) : m_worker->wait();
    };
    if (Core::DeviceManager::waitWhileInstrumentAnswers(finished))
        return true;
    // Blocked in a bus call nothing cuts short, the program ending: the worker comes back
    // to this object, its generator and its device operator.
    qWarning("StreamingBussiness: worker left blocked on the instrument");
    return false;
}

QString StreamingBussiness::name() const
{
    return QStringLiteral("Streaming");
}

QString StreamingBussiness::fullName() const
{
    return tr("Streaming");
}

Core::BasebandProviderKind StreamingBussiness::providerKind() const
{
    return Core::BasebandProviderKind::Streaming;
}

Core::BasebandProviderCapabilities StreamingBussiness::providerCapabilities() const
{
    Core::BasebandProviderCapabilities capabilities;
    capabilities.supportsFixedCarrier = true;
    capabilities.supportsSweepCarrier = true;
    capabilities.requiresContinuousCarrier = false;
    return capabilities;
}

void StreamingBussiness::bridgedApplyRefused(const QString &error, OutputLeft left)
{
    qWarning().noquote() << "Streaming configuration refused by the instrument:" << error;
    // The error names the setting the instrument refused.
    endStream(left == OutputLeft::CarrierOn ? tr("Streaming stopped: %1 RF stays on, unmodulated.").arg(error)
              : left == OutputLeft::Off     ? tr("Streaming stopped: %1 RF and modulation are off.").arg(error)
                                            : tr("Streaming stopped: %1 Nothing plays; the instrument's RF switch "
                                                 "stays on.")
                                              .arg(error));
}

// The rate a retry got taken at plays now: the tile, and the samples made, follow it.
void StreamingBussiness::showTakenRequest(const Core::TxApplyRequest &request)
{
    const double rate = request.provider.sampleRate;
    if (rate > 0 && rate != m_generator->sampleRate()) {
        qWarning() << "Streaming: the rate taken on the retry plays" << rate;
        m_generator->setSampleRate(rate); // the property follows
    }
}

bool StreamingBussiness::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context,
                                                       QString *error) const
{
    if (error)
        error->clear();
    if (!context)
        return false;
    context->sampleRate = m_generator->sampleRate();
    return true;
}

void StreamingBussiness::setBridgedApplyRequest(const Core::TxApplyRequest &request)
{
    if (!isActive() || sendClockOutputAlone(request))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configured.reset();
    }
    requestReconfiguration();
    m_generator->interrupt();
}

bool StreamingBussiness::sendClockOutputAlone(const Core::TxApplyRequest &request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_configurationPending || !m_configured || !m_running
            || request.common.systemClockOut == m_configured->common.systemClockOut)
            return false;
        Core::TxApplyRequest others = request;
        others.common.systemClockOut = m_configured->common.systemClockOut;
        if (!(others == *m_configured))
            return false;
        m_configured->common.systemClockOut = request.common.systemClockOut;
    }
    const Core::DeviceConfigurationStamp stamp{handedRequestNumber(), 0};
    const bool on = request.common.systemClockOut;
    qWarning() << "Streaming: the clock output alone goes; the stream flows on" << on;
    const bool queued = Core::DeviceManager::callCurrentDevice(
        this,
        [stamp, on](Core::IDevice *device) {
            if (!device || !device->isOpen())
                return Core::ApplyStatus::LinkLost;
            const Core::IDevice::ConfigurationScope scope(device, stamp.request);
            Core::IDevice::takeCallFailure();
            return Core::applyStatusOnThisThread(device->configureSystemClockOut(on));
        },
        [this, stamp](Core::ApplyStatus status) {
            const bool taken = status == Core::ApplyStatus::Done;
            if (!taken) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_configured.reset();
            }
            reportDeviceConfiguration(stamp, status, taken ? QString() : tr("The instrument did not take the clock output"));
        });
    if (!queued) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configured.reset();
    }
    return queued;
}

// Made with the business: the page keeps the file list's figures the worker reads.
Core::Panel *StreamingBussiness::createControlPanel()
{
    return m_panel.data();
}

void StreamingBussiness::reset()
{
    m_generator->restoreSettings(QJsonObject::fromVariantMap(
            QVariant::fromValue(QSharedPointer<StreamingWidgetProfile>::create()).toMap()));
}

bool StreamingBussiness::singleTriggerEnabled() const
{
    return false;
}

QMap<QString, QVariant> StreamingBussiness::getProfile() const
{
    return QVariant::fromValue(QSharedPointer<StreamingWidgetProfile>::create(m_generator->currentProfile())).toMap();
}

void StreamingBussiness::setProfile(const QMap<QString, QVariant> &profile)
{
    const auto converted = QVariant(profile).value<QSharedPointer<StreamingWidgetProfile>>();
    if (!converted) {
        qWarning() << "no valid profile" << profile;
        return;
    }
    m_generator->restoreSettings(QJsonObject::fromVariantMap(profile));
}

Core::ProfileSchema StreamingBussiness::profileSchema() const
{
    const auto fileNames = [](const QVariant &value) {
        bool names = value.userType() == QMetaType::QStringList;
        if (value.userType() == QMetaType::QVariantList) {
            names = true;
            for (const QVariant &item : value.toList())
                names = names && item.userType() == QMetaType::QString;
        }
        return names ? QString() : tr("Profile field FileList must be a list of file names");
    };
    return Core::ProfileSchema::of({Core::ProfileField::custom(QStringLiteral("FileList"), fileNames),
                                    Core::ProfileField::real(QStringLiteral("IQScale")),
                                    Core::ProfileField::real(QStringLiteral("SampleRate"))});
}

bool StreamingBussiness::applyRemoteEditorAction(const QString &action, const QJsonObject &payload, QString *error)
{
    if (action != QLatin1String("set-field"))
        return Core::IBusiness::applyRemoteEditorAction(action, payload, error);
    const QString key = payload.value(QLatin1String("key")).toString();
    const QJsonValue value = payload.value(QLatin1String("value"));
    bool applied = false;
    if (key == QLatin1String("FileList") && value.isArray() && m_fileListProperty) {
        QStringList files;
        for (const QJsonValue &entry : value.toArray())
            if (entry.isString() && !entry.toString().isEmpty())
                files.append(entry.toString());
        m_fileListProperty->setValue(files);
        onFileListEditingFinished();
        applied = true;
    } else if (key == QLatin1String("IQScale") && value.isDouble() && m_iqScaleProperty) {
        m_iqScaleProperty->setValue(value.toDouble());
        onIQScaleEditingFinished();
        applied = true;
    } else if (key == QLatin1String("SampleRate") && value.isDouble() && m_sampleRateProperty) {
        m_sampleRateProperty->setValue(value.toDouble());
        onSampleRateEditingFinished();
        applied = true;
    }
    if (!applied) {
        if (error)
            *error = tr("Unknown or invalid Streaming field: %1").arg(key);
        return false;
    }
    if (error)
        error->clear();
    return true;
}

void StreamingBussiness::requestReconfiguration()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configurationPending = true;
    }
    wakeWorker();
}

void StreamingBussiness::wakeWorker()
{
    m_wake.notify_all();
    // A worker waiting for data looks at the flags again.
    m_generator->sender()->wakeConsumer();
}

void StreamingBussiness::onIQScaleEditingFinished()
{
    if (!m_iqScaleProperty)
        return;
    const double value = qBound(0.01, m_iqScaleProperty->value().toDouble(), 100.0);
    m_iqScaleProperty->setValue(value);
    m_generator->setIqScale(value);
    m_samplesEdited = true; // the samples alone: nothing to configure
}

void StreamingBussiness::onSampleRateEditingFinished()
{
    if (!m_sampleRateProperty)
        return;
    const double value = Utils::clampStreamingSampleRate(m_sampleRateProperty->value().toDouble());
    m_sampleRateProperty->setValue(value);
    m_generator->setSampleRate(value);
}

void StreamingBussiness::onFileListEditingFinished()
{
    if (!m_fileListProperty)
        return;
    m_generator->setFileList(m_fileListProperty->value().toStringList());
    m_samplesEdited = true; // the samples alone: nothing to configure
}

void StreamingBussiness::onRequestDeleteTempFiles(const QStringList &files)
{
    for (const QString &file : files)
        m_pendingTempFiles.insert(QDir::cleanPath(file));
}

void StreamingBussiness::onFilesReleased()
{
    // Only files the reader no longer holds, and only regular files inside our own
    // temporary folder: a path that came from outside never reaches anything else.
    const QStringList inPlay = m_generator->fileList();
    for (auto it = m_pendingTempFiles.begin(); it != m_pendingTempFiles.end();) {
        const QString path = *it;
        if (!QFileInfo::exists(path)) {
            it = m_pendingTempFiles.erase(it);
        } else if (!VYRN::StreamingTempFiles::isTemporary(path)) {
            qWarning() << "StreamingBussiness: not deleting a file outside the temporary waveform folder" << path;
            it = m_pendingTempFiles.erase(it);
        } else if (inPlay.contains(path) || !QFile::remove(QFileInfo(path).absoluteFilePath())) {
            ++it;
        } else {
            it = m_pendingTempFiles.erase(it);
        }
    }
}

void StreamingBussiness::startBusiness()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_configurationPending = true;
        m_stopPending = false; // started again before the last stop ended: nothing to finish
        m_endMessage.clear();
        m_endReported = false;
    }
    wakeWorker();
    m_senderLoopIdle = 0;
    m_generator->setEnabled(true);
}

void StreamingBussiness::stopBusiness()
{
    m_generator->setEnabled(false);
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_configurationPending = true;
        m_running = false;
        busy = m_workerBusy;
        // The worker may be in a device call: the stop ends when it reports going idle.
        m_stopPending = busy;
    }
    m_senderLoopIdle = 1; // nothing more is sent
    m_wake.notify_all();
    m_generator->sender()->wakeConsumer();
    if (!busy)
        finishStop();
}

void StreamingBussiness::finishStop()
{
    // A stream cut short by the device going away ends as any other ending: with its cause.
    reportStreamEnd();
    m_position = PositionTracker();
    emit playbackPosChanged(0);
    emit stopFinished();
    qDebug() << "StreamingBussiness::stopBusiness" << "streaming bussiness stopped";
}

qint64 StreamingBussiness::nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool StreamingBussiness::configureDevice(QString *error, bool *runsAgain)
{
    qDebug() << "enter sender loop , beginning configuration device";
    // The request handed over, read with the stamp: the end names it, and what goes to the
    // device is that request, never settings read later.
    Core::TxApplyRequest request;
    const Core::DeviceConfigurationStamp stamp = beginDeviceConfiguration(&request);
    // Only a stream the session handed reaches the device, and only it is sent samples:
    // started without a request, the business configures nothing and the sender waits.
    if (stamp.request == 0) {
        *error = tr("Streaming waits for the TX session's request");
        *runsAgain = false;
        endDeviceConfiguration(stamp, Core::IDevice::Profile(), *error, Core::ApplyStatus::Refused);
        return false;
    }
    const double rate =
        request.provider.sampleRate > 0 ? request.provider.sampleRate : m_generator->currentProfile().SampleRate;
    Core::IDevice::Profile profile = Core::deviceProfileOf(request.common);
    profile.sampleRate = rate;
    profile.triggerCount = -1;
    profile.mode = Utils::Id("Kestrava.Device.Mode.Stream");
    const Core::TxCarrierPlanContext plan = request.carrier;
    qDebug() << "streaming config, carrier plan:" << int(plan.kind);
    bool configured = false;
    bool swept = true;
    Core::OutputAccount before;
    Core::OutputAccount after;
    Core::ApplyStatus status = Core::ApplyStatus::Refused;
    bool reached = false; // the steps ran: the device was there and the business active
    // The configuration and its overlay sweep are one job of the device I/O queue: nothing
    // else reaches the output between them.
    deviceOperator.configure(
        stamp.request,
        [&](Core::IDevice *device, QString *why) {
            reached = true;
            before = device->outputAccount();
            configured = device->configuration(profile, &profile, why);
            if (configured) {
                switch (plan.kind) {
                case Core::CarrierPlanKind::FScan:
                    qDebug() << "overlay frequency sweep for streaming";
                    swept = device->startStreamingFrequencySweep(rate, plan.startFrequency, plan.stopFrequency,
                                                                 plan.frequencyStep, profile.level, plan.dwellTime,
                                                                 -1, why);
                    break;
                case Core::CarrierPlanKind::LScan:
                    qDebug() << "overlay level sweep for streaming";
                    swept = device->startStreamingLevelSweep(rate, plan.startLevel, plan.stopLevel, plan.levelStep,
                                                             profile.center, plan.dwellTime, -1, why);
                    break;
                case Core::CarrierPlanKind::MScan:
                    qDebug() << "overlay list sweep for streaming, points=" << plan.points.size();
                    swept = device->startStreamingListSweep(rate, plan.points, -1, why);
                    break;
                default:
                    break;
                }
            }
            after = device->outputAccount();
            return configured && swept;
        },
        error, &status);
    if (!configured && error->isEmpty())
        *error = tr("Streaming device configuration failed");
    else if (configured && !swept && error->isEmpty())
        *error = tr("Streaming sweep configuration failed");
    const bool ok = configured && swept;
    if (ok)
        error->clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ok)
            m_configured = request;
        else
            m_configured.reset();
    }
    // Refused, the stream that ran before runs again where the instrument says so (the
    // driver started it again): its samples go on.
    const auto streams = [](const Core::OutputAccount &account) {
        return account.onAir() && account.baseband == Core::OutputAccount::Baseband::Stream;
    };
    *runsAgain = !ok && streams(before) && streams(after) && after.basebandChanges == before.basebandChanges;
    if (reached && status == Core::ApplyStatus::Refused && rate != after.sampleRate)
        QMetaObject::invokeMethod(this, [this, rate] { followRatePlaying(rate); }, Qt::QueuedConnection);
    endDeviceConfiguration(stamp, profile, ok ? QString() : *error, status);
    m_position = PositionTracker();
    return ok;
}

// The rate tile shows the rate that plays from the first refusal (the session tells the
// retry's refusal).
void StreamingBussiness::followRatePlaying(double refused)
{
    const Core::OutputAccount account = Core::DeviceManager::currentOutputAccount();
    if (account.baseband != Core::OutputAccount::Baseband::Stream || !(account.sampleRate > 0)
        || m_generator->sampleRate() != refused)
        return;
    qWarning() << "Streaming: the rate refused goes back to the rate that plays" << account.sampleRate;
    m_generator->setSampleRate(account.sampleRate); // the property follows
}

// Configures and streams while running. A configuration that failed waits for the next
// one: the session hands the request again once the instrument answers, and the stream
// resumes with what the page shows. A stream that ended with its message (also one ended
// while it waited) tells it once and stays ended, whatever else asks for a configuration,
// until it is started again.
void StreamingBussiness::workerLoop()
{
    // A block under way ends at its next packet for this business's own act: a
    // configuration asked for, the stop, the quit, the stream's end.
    Core::IDevice::setStreamGoesOn([this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running && !m_configurationPending && !m_quitRequested && m_endMessage.isEmpty();
    });
    const auto forget = qScopeGuard([] { Core::IDevice::setStreamGoesOn({}); });
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto due = [this] {
        return m_quitRequested || (m_running && !m_endMessage.isEmpty() && !m_endReported)
               || (m_running && m_configurationPending && m_endMessage.isEmpty());
    };
    for (;;) {
        m_wake.wait(lock, due);
        if (m_wakeHookForTesting) {
            const std::function<void()> hook = m_wakeHookForTesting;
            lock.unlock();
            hook();
            lock.lock();
            if (!due())
                continue;
        }
        if (m_quitRequested)
            break;
        if (!m_endMessage.isEmpty()) {
            lock.unlock();
            reportStreamEnd();
            lock.lock();
            continue;
        }
        m_workerBusy = true;
        m_configurationPending = false;
        m_configured.reset(); // until this configuration has ended
        lock.unlock();
        QString error;
        bool runsAgain = false;
        const bool configured = Utils::catchingFailure([&] { return configureDevice(&error, &runsAgain); },
                                                       [this](const QString &why) {
                                                           endStream(failureMessage(why));
                                                           return false;
                                                       });
        if (!configured && !runsAgain)
            qWarning() << "Streaming configuration failed; the stream waits for the next configuration:" << error;
        lock.lock();
        if (configured || runsAgain) {
            m_underruns = 0;
            m_consecutiveUndelivered = 0;
            m_senderLoopIdle = 0;
            while (!m_configurationPending && m_running && !m_quitRequested && m_endMessage.isEmpty()) {
                lock.unlock();
                Utils::catchingFailure([this] { m_generator->processRequests(); },
                                       [this](const QString &why) { endStream(failureMessage(why)); });
                lock.lock();
            }
            if (!m_endMessage.isEmpty() && m_running && !m_quitRequested) {
                // Nothing more goes to the device until the stream is started again.
                lock.unlock();
                reportStreamEnd();
                lock.lock();
            }
        }
        qDebug() << " out StreamingOnlyBussiness loop ";
        m_senderLoopIdle = 1;
        m_workerBusy = false;
        if (m_stopPending && !m_running) {
            m_stopPending = false;
            QMetaObject::invokeMethod(this, [this] { finishStop(); }, Qt::QueuedConnection);
        }
    }
    m_senderLoopIdle = 1;
    m_workerBusy = false;
}

void StreamingBussiness::sendRequest(const DeviceDataRequest &request)
{
    if (m_senderLoopIdle.load()) {
        qDebug() << "interrupted ,just return";
        return;
    }
    if (!request.data || request.data->isEmpty())
        return;
    if (m_samplesEdited.exchange(false))
        m_position = PositionTracker();
    // Samples made for a rate the stream does not run at wait for the configuration that
    // takes it (or go, once it was refused, at the rate that plays): no send changes the rate.
    // Nor do samples go to a channel an act stopped (an off): the next configuration starts it.
    const Core::OutputAccount playing = Core::DeviceManager::currentOutputAccount();
    const bool stopped = playing.running == Core::OutputAccount::Part::Off;
    if (playing.baseband == Core::OutputAccount::Baseband::Stream
        && (stopped || (playing.sampleRate > 0 && playing.sampleRate != request.sampleRate))) {
        qDebug() << "Streaming: a block for" << request.sampleRate << "Hz dropped; the stream runs at"
                 << playing.sampleRate << (stopped ? "on a stopped channel" : "");
        waitForConfiguration();
        return;
    }
    const auto count = unsigned(request.data->size() / 4);
    Core::IDevice::takeCallFailure();
    if (!deviceOperator.downloadDataRealTime(reinterpret_cast<short *>(request.data->data()), count,
                                             request.sampleRate, nullptr)) {
        // Ended between its packets for an act: no gap, the act says what follows.
        if (Core::IDevice::takeCallFailure() == Core::IDevice::CallFailure::MadeWay) {
            waitForConfiguration();
            return;
        }
        if (!isActive())
            return;
        if (!deviceOperator.isOpen()) {
            endStream(lossMessage());
            return;
        }
        // A block the device did not take is a gap in the signal: counted and told, and the
        // stream goes on unless the instrument keeps refusing them. One it did not answer in
        // time (a hang) refuses nothing: a hang never ends the stream, which goes on once
        // the instrument answers again.
        ++m_underruns;
        qWarning().noquote() << QStringLiteral("Streaming: a block did not reach the device; underruns: %1")
                                    .arg(m_underruns);
        if (!deviceOperator.answering()) {
            m_consecutiveUndelivered = 0;
            return;
        }
        if (++m_consecutiveUndelivered >= kMaxConsecutiveUndelivered)
            endStream(tr("Streaming stopped: the device did not accept the samples."));
        return;
    }
    m_consecutiveUndelivered = 0;
    const qint64 now = nowUs();
    if (!m_position.started) {
        m_position.started = true;
        m_position.startUs = now;
        m_position.lastReportUs = now;
        m_position.sampleRate = request.sampleRate;
        m_position.totalSamples = m_totalSamples->load();
        return;
    }
    if (now - m_position.lastReportUs < 1000000)
        return;
    m_position.lastReportUs = now;
    emit playbackPosChanged(VYRN::streamingPlaybackPosition(m_position.totalSamples, m_position.sampleRate,
                                                            m_position.startUs, now));
}

// Not a busy loop over the reader while the request that lets the samples go is on its way.
void StreamingBussiness::waitForConfiguration()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(50),
                    [this] { return m_configurationPending || !m_running || m_quitRequested; });
}

QString StreamingBussiness::lossMessage()
{
    const QString lost = tr("Streaming stopped: the connection to the device was lost.");
    if (!Core::DeviceManager::currentOutputAccount().mayTransmit())
        return lost;
    return lost + QStringLiteral("\n\n")
           + tr("The connection to the instrument was lost while its RF output was on: it may still transmit, and "
                "the program cannot switch it off.");
}

QString StreamingBussiness::failureMessage(const QString &why)
{
    return tr("Streaming stopped: %1.").arg(why);
}

void StreamingBussiness::endStream(const QString &message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || !m_endMessage.isEmpty())
            return; // the first cause is the one the user reads
        m_endMessage = message;
    }
    wakeWorker();
}

void StreamingBussiness::reportStreamEnd()
{
    QString message;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_endMessage.isEmpty() || m_endReported)
            return;
        m_endReported = true;
        message = m_endMessage;
    }
    QMetaObject::invokeMethod(this, [this] { onStreamEnded(); }, Qt::QueuedConnection);
    emit errorOccored(message);
}

// Before the device is dropped and this mode stopped: the stream ends for that reason,
// whichever of the worker and the stop comes first.
void StreamingBussiness::onCurrentDeviceLost()
{
    const QString lost = lossMessage();
    if (isActive()) {
        endStream(lost);
        return;
    }
    // Its output left first, or never started (RF off): the switch still on is the stream
    // the user asked for, and it ends for the loss all the same, told once, so no reconnect
    // finds it on. An end told before was an earlier stream's.
    if (!m_panel || !m_panel->isBtnEnabledChecked())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_endMessage.isEmpty() || m_endReported) {
            m_endMessage = lost;
            m_endReported = false;
        }
    }
    reportStreamEnd();
}

void StreamingBussiness::onStreamEnded()
{
    m_generator->setEnabled(false);
    if (m_panel && m_panel->isBtnEnabledChecked()) {
        m_panel->setBtnEnabledChecked(false);
        emit m_panel->enabledChanged(false);
    }
}
