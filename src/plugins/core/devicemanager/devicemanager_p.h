#pragma once

#include "devicemanager.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

QT_BEGIN_NAMESPACE
class QThread;
class QTimer;
QT_END_NAMESPACE

namespace Core {
namespace Internal {

class DeviceIoWorker;

// The "dropped" mark of a device object: set by the manager when it unregisters the
// object and held until the object is destroyed, so no door (register, set current,
// lease, find, unregister) takes it back while its deletion waits. Kept beside the uuid
// registry, whose entry ends with the same destructor.
// Marks the object; false when it was marked already.
bool markDeviceDropped(const IDevice *device);
bool isDeviceDropped(const IDevice *device);

class DeviceManagerPrivate : public QObject
{
    Q_OBJECT

public:
    DeviceManagerPrivate(DeviceManager *owner, const DeviceManager::Timing &timing);
    ~DeviceManagerPrivate() override;

    // Everything below `mutex` is guarded by it, except the objects made in the constructor.
    DeviceManager *const owner;
    IDevice *currentDevice = nullptr;
    QList<IDevice *> devices;
    QList<IDeviceScanner *> scanners;
    // Dropped devices whose deletion job has not deleted them yet (it may be waiting for
    // their leases); the destructor frees those the thread never reached.
    QList<IDevice *> pendingDeletion;
    // The dropped device being closed for its deletion, still reachable for cancelIo.
    IDevice *closing = nullptr;
    // The device whose output goes off first at the exit; cleared before it is deleted.
    IDevice *exitOffDevice = nullptr;
    // Ready once the exit's output off, queued on the I/O thread, has gone (or found no
    // device to go to), with whether the instrument took it; not valid before the exit.
    std::shared_future<bool> exitOffSent;
    std::atomic<bool> exitOffMissTold{false}; // an exit's off not taken is logged once
    // The exit's off went past a call the instrument held, and it answered it later, taken;
    // shared with the device's thread that reads the answer.
    const std::shared_ptr<std::atomic<bool>> exitOffTakenLate = std::make_shared<std::atomic<bool>>(false);
    IManualEthDeviceFactory *manualEthFactory = nullptr;
    QThread *const ioThread;
    // The threads of checkCurrentDeviceAnswers: joined at shutdown, before the program ends.
    QThreadPool answerChecks;
    QTimer *const statusTimer;
    DeviceIoWorker *const worker;
    std::atomic<bool> statusUpdatesEnabled{false};
    quint64 switchRequestCounter = 0;
    quint64 capabilityRevisionCounter = 0;
    CurrentDeviceCapabilitySnapshot capabilitySnapshot;
    // What the last poll of `pollFound` found; a current device not polled yet answers.
    IDevice *pollFound = nullptr;
    bool pollFoundResponding = true;
    bool publishedResponding = true; // as currentDeviceRespondingChanged last told it
    quint64 lastReportedOpenFailureId = 0;
    QTimer *const delayedOpenFailedTimer;
    quint64 pendingOpenFailureId = 0;
    IDevice *pendingOpenFailureDevice = nullptr;
    QString pendingOpenFailureMessage;
    bool firmwareUpdateDisconnectMode = false;
    bool startupAutoSelectSuppressed = false;
    quint64 preferredUsbKey = 0;
    bool runtimeFallbackPending = false;
    // Leases held on each device (DeviceLease); deletion waits for them to end.
    QHash<IDevice *, int> leases;
    QWaitCondition leaseEnded;
    IDevice *deletionAwaitingLeases = nullptr;
    mutable QMutex mutex;

    const int openFailureHoldBackMs;

    // The singleton's private part, or null while no manager exists.
    static DeviceManagerPrivate *instance();
    static quint64 usbKey(IDevice *device);
    static QString describeDevice(IDevice *device);
    // Locked callers only.
    IDevice *pickUsbDevice(const QList<IDevice *> &list, quint64 preferredKey) const;
    void clearPendingOpenFailureLocked();
    // Marks the device dropped, takes it off the list and keeps it for its deletion job;
    // false when it was dropped already.
    bool dropLocked(IDevice *device);
    void waitForLeasesLocked(IDevice *device);
    // Cuts short what the I/O thread may be blocked on, from the closing thread; the exit's
    // output off goes first.
    void cancelDeviceIo();
    quint64 trafficLocked() const;
    // Closes (the instrument is preset) then deletes a device taken off pendingDeletion
    // and set as `closing`.
    void closeAndDelete(IDevice *device, const std::function<void()> &deleteIt);
    void closePendingDevices();

    // Exit. Waits for `finished` while the devices move bytes; once none has moved any for
    // ShutdownStallMs their bus calls are cut short, and ShutdownGiveUpMs later the wait ends
    // anyway (a USB transfer or an open cannot be cut). False when it ended without it.
    static constexpr int ShutdownStepMs = 10;
    static constexpr int ShutdownStallMs = 350;
    static constexpr int ShutdownGiveUpMs = 250;
    // A healthy transfer holds the exit at most this long; one that keeps an output off
    // waiting, this long.
    static constexpr int ShutdownTrafficMostMs = 30000;
    static constexpr int ShutdownOffOwedMostMs = 500;
    // What one exit has seen so far: the stall it measures runs on from one wait to the next.
    struct ShutdownWatch
    {
        QElapsedTimer clock;
        quint64 seen = 0;
        qint64 movedAt = 0;
        qint64 cutAt = -1;
    };
    bool waitWhileDevicesMove(const std::function<bool(int ms)> &finished, ShutdownWatch *watch = nullptr);
    // Ends the I/O thread and closes every device, within a second of a hang. False when
    // a thread was left blocked on an instrument: this object must then stay allocated.
    bool shutDown();
    void leaveBehind();
    void stopDelayedOpenFailedTimer();

    void selectDevice(IDevice *device, bool viaFallback);
    void refreshCapabilitySnapshot(IDevice *device, bool opened);
    // From the poll (null device: a switch), publishes the current device's responding
    // state; a change is told once.
    void publishResponding(IDevice *device, bool responding);
    bool respondingLocked() const { return pollFound != currentDevice || pollFoundResponding; }
    void updateSessionState(IDevice *device);
    void ensureThreadRunning();
    void queueSwitch(quint64 requestId, IDevice *oldDevice, IDevice *newDevice, bool keepOldOpen);
    // The one loss path of the current device: announced, then dropped. Runs on the GUI
    // thread; the poll hands it over from the I/O thread. False when `lost` (known by its
    // uuid, as the object may be gone) is no longer the current device.
    bool handleDeviceDisconnected(IDevice *lost, const Utils::Uuid &uuid);
    // One status poll of the current device, on the I/O thread. A device that does not
    // answer is lost as one whose link is gone when `silentIsLost`. True when it answered.
    bool pollCurrentDevice(bool silentIsLost);
    // The instruments left open beside the current one, watched with its poll (I/O thread):
    // the loss of one is told.
    void pollDevicesLeftOpen();

public slots:
    void onDevicesDiscovered(QList<Core::ScannedDevice> devices);
    void onDeviceSwitchFinished(qulonglong requestId, Core::IDevice *oldDevice, Core::IDevice *device, bool opened,
                                QString errorMessage);
    void onDelayedOpenFailedTimeout();
    void onStatusUpdateTimeout();
    void deleteDeviceAsync(Core::IDevice *device, bool invalidateTxExecution);
};

} // namespace Internal
} // namespace Core
