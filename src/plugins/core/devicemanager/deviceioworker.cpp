/*
 * Carries out device work one call at a time: switching, closing and deleting devices, and running
 * transmit jobs through one executor. Paths that change or close the current device first stop the
 * status timer and deactivate the executor, so neither is left active across the change. Results
 * go back by signal rather than return value, with the request id or the job's epoch, generation
 * and number copied in so the receiver can match them to what it asked for.
 */
#include "deviceioworker.h"

#include "../txpipeline/txpipelineexecutor.h"
#include "devicemanager_p.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QtDebug>

namespace Core {
namespace Internal {

// The executor is a child object, so it moves threads with the worker and is destroyed with it.
// The timer is only borrowed.
DeviceIoWorker::DeviceIoWorker(QTimer *statusTimer)
    : m_statusTimer(statusTimer), m_executor(new TxPipelineExecutor(this))
{
}

// The old device is closed before the new one is opened, unless keepOldOpen is set. With the same
// device on both sides nothing is closed, and an open one counts as opened without a second
// open(). A null newDevice means disconnect: it reports opened as false with an empty error.
void DeviceIoWorker::switchDevice(qulonglong requestId, IDevice *oldDevice, IDevice *newDevice, bool keepOldOpen)
{
    // A QTimer can be stopped only from the thread it lives in, so this has to run there.
    m_statusTimer->stop();
    m_executor->deactivate();
    if (oldDevice && oldDevice != newDevice) {
        if (keepOldOpen) {
            qWarning().noquote() << QStringLiteral("DeviceManager: retaining current device for switch; requestId=%1; "
                                                   "old={%2}; next={%3}")
                                        .arg(requestId)
                                        .arg(DeviceManagerPrivate::describeDevice(oldDevice),
                                             DeviceManagerPrivate::describeDevice(newDevice));
        } else if (oldDevice->isOpen()) {
            if (newDevice) {
                qWarning().noquote() << QStringLiteral("DeviceManager: closing current device for explicit switch; "
                                                       "requestId=%1; old={%2}; next={%3}")
                                            .arg(requestId)
                                            .arg(DeviceManagerPrivate::describeDevice(oldDevice),
                                                 DeviceManagerPrivate::describeDevice(newDevice));
                oldDevice->closeForSwitch(nullptr);
            } else {
                qWarning().noquote() << QStringLiteral("DeviceManager: closing current device for explicit disconnect; "
                                                       "requestId=%1; old={%2}")
                                            .arg(requestId)
                                            .arg(DeviceManagerPrivate::describeDevice(oldDevice));
                oldDevice->close(nullptr);
            }
        }
    }
    bool opened = false;
    QString errorMessage;
    if (newDevice)
        opened = newDevice->isOpen() || newDevice->open(&errorMessage);
    emit switchFinished(requestId, oldDevice, newDevice, opened, errorMessage);
}

// Finishes with the same signal as a switch to no device, so false with an empty error is the
// normal outcome here.
void DeviceIoWorker::closeDevicesForFirmwareUpdate(qulonglong requestId, IDevice *oldCurrentDevice,
                                                   QList<IDevice *> devices)
{
    m_statusTimer->stop();
    m_executor->deactivate();
    QSet<IDevice *> closed;
    for (IDevice *device : qAsConst(devices)) {
        // The list may hold nulls, repeats and closed devices: for A, null, A with A open, A is
        // closed once.
        if (!device || closed.contains(device) || !device->isOpen())
            continue;
        closed.insert(device);
        qWarning().noquote() << QStringLiteral("DeviceManager: closing device for firmware update; requestId=%1; "
                                               "device={%2}")
                                    .arg(requestId)
                                    .arg(DeviceManagerPrivate::describeDevice(device));
        device->close(nullptr);
    }
    emit switchFinished(requestId, oldCurrentDevice, nullptr, false, QString());
}

void DeviceIoWorker::deleteDevice(IDevice *device, bool invalidateTxExecution)
{
    // Must come before the delete, while the device still exists.
    if (invalidateTxExecution)
        m_executor->deactivate();
    delete device;
}

void DeviceIoWorker::executeTxApply(TxApplyJob job)
{
    TxApplyResult result;
    result.epoch = job.epoch;
    result.generation = job.generation;
    result.number = job.number;
    result.request = job.request;
    result.effectiveRequest = job.request;
    // Wall-clock time can be set back between queueing and now; a job stamped 5000 and begun at
    // 4990 reports 0, not -10.
    result.queueMs = qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - job.enqueuedAtMs);

    // Not begun before a newer act (an off, another output): the newest act wins, and this
    // request's records never go. An off that turns nothing on goes as it is.
    const DeviceLease device = DeviceManager::leaseCurrentDevice();
    // Only a strictly newer off generation displaces the job: one made at 4 runs while the device
    // is at 4 and gives way at 5.
    if (device && device->offGeneration() > job.offGeneration && job.request.pipeline != TxPipelineKind::Mute) {
        qWarning("[TxPipelineExecutor] Request #%llu (%s) made way for a newer act before it began", job.number,
                 toString(job.request.pipeline));
        IDevice::takeCallFailure();
        IDevice::noteCallFailure(IDevice::CallFailure::MadeWay);
        result.madeWay = true;
        result.status = applyStatusOnThisThread(false);
        result.error = QStringLiteral("Made way for a newer act before it began");
        emit txApplyFinished(result);
        return;
    }

    // The handlers write into the local result, so they must run inside requestApply(), hence the
    // direct connections.
    const QMetaObject::Connection profileConnection = connect(
        m_executor, &TxPipelineExecutor::deviceConfigurationDone, this,
        [&result](const IDevice::Profile &profile, const QString &error) {
            if (!error.isEmpty()) {
                result.error = error;
                return;
            }
            result.hasProfileWriteback = true;
            result.profile = profile;
        },
        Qt::DirectConnection);
    const QMetaObject::Connection carrierConnection = connect(
        m_executor, &TxPipelineExecutor::sweepConfigurationDone, this,
        [&result](const TxCarrierPlanContext &carrier, const QString &error) {
            if (!error.isEmpty()) {
                result.error = error;
                return;
            }
            result.hasCarrierWriteback = true;
            result.carrier = carrier;
        },
        Qt::DirectConnection);

    QElapsedTimer timer;
    timer.start();
    IDevice::takeCallFailure();
    {
        // The parts of the instrument's output this job changes are its request's, made
        // under the off generation of its making.
        const IDevice::ConfigurationScope scope(device.device(), job.number, job.offGeneration);
        result.success = m_executor->requestApply(job.request);
    }
    // Read after the scope has closed, but before other calls on this thread.
    result.status = applyStatusOnThisThread(result.success);
    result.executionMs = timer.elapsed();
    if (result.success) {
        result.effectiveRequest = m_executor->currentRequest();
    } else {
        result.failureReason = m_executor->lastFailureReason();
        result.staleDeviceRejected = result.failureReason == TxApplyFailureReason::StaleDeviceRejected;
        // An error reported by a handler during the run takes precedence over the executor's last
        // one.
        if (result.error.isEmpty())
            result.error = m_executor->lastError();
    }
    // The executor outlives this call; a connection left behind would write into a dead result
    // during the next job.
    disconnect(profileConnection);
    disconnect(carrierConnection);
    emit txApplyFinished(result);
}

void DeviceIoWorker::invalidateTxExecution() { m_executor->deactivate(); }

} // namespace Internal
} // namespace Core
