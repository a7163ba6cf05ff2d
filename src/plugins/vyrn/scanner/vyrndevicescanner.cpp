#include "vyrndevicescanner.h"

#include "../driver/fancydevice.h"

#include <core/devicemanager/devicemanager.h>
#include <deviceapi/dorvik.h>

#include <QDebug>
#include <QHash>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <array>
#include <mutex>
#include <vector>

namespace Vyrn {

namespace {

constexpr int kListingCapacity = 16;
constexpr int kStopWaitMs = 3000;

bool hasNoIdentity(const device_info &record)
{
    return record.device_type == 0 && record.uid2 == 0 && record.uid == 0;
}

} // namespace

VYRNDeviceScanner::VYRNDeviceScanner(QObject *parent, int intervalMs)
    : Core::IDeviceScanner(parent)
    , m_scanThread(new QThread(this))
    , m_scanTimer(new QTimer)
{
    m_scanThread->setObjectName(QStringLiteral("VYRNDeviceScanThread"));
    m_scanTimer->setInterval(intervalMs);
    m_scanTimer->moveToThread(m_scanThread);
    // Direct: the scan runs on the scan thread, where the timer lives.
    connect(m_scanTimer, &QTimer::timeout, this, &VYRNDeviceScanner::onScanTimeout, Qt::DirectConnection);
    connect(m_scanThread, &QThread::started, m_scanTimer, qOverload<>(&QTimer::start));
    connect(m_scanThread, &QThread::finished, m_scanTimer, &QTimer::stop);
}

VYRNDeviceScanner::~VYRNDeviceScanner()
{
    stop();
    delete m_scanTimer;
}

void VYRNDeviceScanner::start()
{
    if (!m_scanThread->isRunning()) {
        m_scanThread->start();
        qDebug("VYRNDeviceScanner: Started");
    } else if (!m_scanTimer->isActive()) {
        QMetaObject::invokeMethod(m_scanTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
        qDebug("VYRNDeviceScanner: Resumed");
    }
}

void VYRNDeviceScanner::stop()
{
    QMetaObject::invokeMethod(m_scanTimer, &QTimer::stop, Qt::QueuedConnection);
    if (!m_scanThread->isRunning())
        return;
    m_scanThread->quit();
    // Called on the scan thread itself (firmware-update mode): the loop ends after this tick.
    if (QThread::currentThread() != m_scanThread)
        m_scanThread->wait(kStopWaitMs);
    qDebug("VYRNDeviceScanner: Stopped");
    emit stopped();
}

void VYRNDeviceScanner::onScanTimeout()
{
    const QList<Core::ScannedDevice> devices = scan();
    if (!m_holdResults)
        emit devicesDiscovered(devices);
}

QList<Core::ScannedDevice> VYRNDeviceScanner::scan()
{
    // Read before the access mutex: the manager's lock is never taken inside it. The
    // leases keep a device that is dropped meanwhile alive while this scan rewrites its
    // identity; the result names held devices by UID only, as they may be gone by the
    // time it arrives.
    QHash<quint64, Core::IDevice *> held;
    QList<Core::ScannedDevice> heldList;
    std::vector<Core::DeviceLease> leases;
    for (Core::IDevice *device : Core::DeviceManager::allDevices()) {
        Core::DeviceLease lease = Core::DeviceManager::leaseDevice(device);
        if (!lease)
            continue;
        if (const quint64 uid = lease->deviceInfo().DeviceUID; uid != 0 && device->managedByScannerSnapshot()) {
            held.insert(uid, device);
            heldList.append({uid, nullptr});
        }
        leases.push_back(std::move(lease));
    }

    // A probe's answer comes before anything more is published: its open may have given the
    // instrument an identity that the enumeration error must still stop.
    if (m_probing) {
        m_holdResults = true;
        return heldList;
    }
    QMutex &access = deviceAccessMutex();
    if (!access.tryLock()) {
        // An open, close or preset is in progress: the previous list stands.
        m_holdResults = true;
        return heldList;
    }
    // Held through the listing and the identity updates of held devices, so an open
    // never runs on an identity that is being rewritten.
    std::unique_lock<QMutex> locker(access, std::adopt_lock);
    std::array<device_info, kListingCapacity> records{};
    uint32_t count = 0;
    const int status = device_list_usb(records.data(), &count);

    if (status < 0) {
        locker.unlock();
        m_holdResults = true;
        const QString text = tr("Device scan failed. Error Code: %1").arg(status);
        if (text != m_lastScanError) {
            m_lastScanError = text;
            Core::DeviceManager::postMessage(Core::MessageLevel::Error, tr("Device Scan Failed"), text);
        }
        return heldList;
    }
    m_holdResults = false;
    m_lastScanError.clear();
    if (status > 0)
        qWarning() << "device_list_usb completed with warning status" << status;

    QList<Core::ScannedDevice> result;
    QVector<quint8> withoutIdentity;
    count = qMin<uint32_t>(count, kListingCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const device_info &record = records[i];
        if (hasNoIdentity(record)) {
            // Without identity the manager would pass over a device object: none is made.
            withoutIdentity.append(quint8(i));
            continue;
        }
        if (Core::IDevice *device = held.value(record.uid)) {
            if (auto *fancy = dynamic_cast<FancyDevice *>(device); fancy && !fancy->isOpen())
                fancy->setUsbIdentity(record, quint8(i));
            result.append({record.uid, nullptr});
        } else {
            // Published objects belong to the manager, which frees those it does not keep.
            auto *fancy = new FancyDevice;
            fancy->setUsbIdentity(record, quint8(i));
            result.append({record.uid, fancy});
        }
    }
    // Neither the access mutex nor a lease is held across the probe: the I/O thread takes
    // the one and may be waiting for the other.
    locker.unlock();
    leases.clear();
    probeOnDeviceIoThread(withoutIdentity);
    return result;
}

void VYRNDeviceScanner::probeOnDeviceIoThread(const QVector<quint8> &positions)
{
    if (positions.isEmpty() || m_probing.exchange(true))
        return;
    const bool queued = Core::DeviceManager::callCurrentDevice(this, [this, positions](Core::IDevice *) {
        // On the device I/O thread, whatever device is current.
        bool opened = false;
        {
            QMutexLocker access(&deviceAccessMutex());
            for (const quint8 position : positions) {
                device_handle handle = nullptr;
                std::array<channel_handle, 256 / sizeof(channel_handle)> channels{};
                device_info probed{};
                const int probe = device_open_usb(position, 1, &handle, channels.data(), &probed);
                if (probe >= 0 && handle) {
                    device_close(&handle);
                    opened = true;
                    break;
                }
                qWarning() << " the device_open_usb is " << probe;
            }
        }
        // On the manager's thread, while this scanner lives; the answer goes to the scan thread.
        return std::function<void()>([this, opened] {
            QMetaObject::invokeMethod(
                m_scanTimer,
                [this, opened] {
                    if (opened)
                        reportIdentityError();
                    m_probing = false;
                },
                Qt::QueuedConnection);
        });
    });
    if (!queued)
        m_probing = false;
}

void VYRNDeviceScanner::reportIdentityError()
{
    m_holdResults = true;
    const QString text = tr("Device enumeration returned invalid identity while open succeeded. Please shut down "
                            "the software, power-cycle the device, and reconnect it before restarting Kestrava.");
    if (text == m_lastScanError)
        return;
    m_lastScanError = text;
    Core::DeviceManager::setFirmwareUpdateDisconnectMode(true);
    Core::DeviceManager::postMessage(Core::MessageLevel::Critical, tr("VYRN Device Enumeration Error"), text);
}

} // namespace Vyrn
