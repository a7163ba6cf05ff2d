#pragma once

#include "../core_global.h"
#include "../txpipeline/txapplytypes.h"
#include "idevice.h"

#include <QObject>

#include <functional>

namespace Core {

namespace Internal {
class DeviceManagerPrivate;
}

enum class MessageLevel : int { Info = 0, Warning = 1, Error = 2, Critical = 3 };

// Keeps one device object from being deleted while held: the manager deletes an
// unregistered device only after every lease on it has ended, so a business's worker
// thread can finish a call on a device that was switched away or pulled meanwhile.
// Hold it for the length of the device calls it guards, never across a signal, a slot
// or an event loop. Move-only.
class CORE_EXPORT DeviceLease
{
public:
    DeviceLease() = default;
    DeviceLease(DeviceLease &&other) noexcept : m_device(other.m_device), m_manager(other.m_manager)
    {
        other.m_device = nullptr;
        other.m_manager = nullptr;
    }
    DeviceLease &operator=(DeviceLease &&other) noexcept;
    DeviceLease(const DeviceLease &) = delete;
    DeviceLease &operator=(const DeviceLease &) = delete;
    ~DeviceLease() { release(); }

    IDevice *device() const { return m_device; }
    IDevice *operator->() const { return m_device; }
    explicit operator bool() const { return m_device != nullptr; }

private:
    friend class DeviceManager;
    DeviceLease(IDevice *device, Internal::DeviceManagerPrivate *manager) : m_device(device), m_manager(manager) {}
    void release();

    IDevice *m_device = nullptr;
    Internal::DeviceManagerPrivate *m_manager = nullptr;
};

// The registry of instruments and owner of the current device. All operations are static
// and do nothing while no manager exists. Device work runs on the "DeviceStatusUpdateThread".
class CORE_EXPORT DeviceManager : public QObject
{
    Q_OBJECT

public:
    // Intervals of the status poll and of the hold-back of a bus-disconnect open failure.
    struct Timing
    {
        int statusPollMs = 1000;
        int openFailureHoldBackMs = 8000;
    };

    explicit DeviceManager(QObject *parent = nullptr);
    DeviceManager(QObject *parent, const Timing &timing);
    ~DeviceManager() override;

    static DeviceManager *instance();

    static IDevice *currentDevice();
    // The current device, kept alive until the lease ends; empty without one. Any thread.
    static DeviceLease leaseCurrentDevice();
    // The same for a device the caller knows: empty unless it is still registered (or
    // current), so a pointer kept from earlier is never called after it was dropped.
    static DeviceLease leaseDevice(IDevice *device);
    // A current device exists and is open (and, when one is given, it is that device).
    static bool currentDeviceIsOpen(IDevice *device = nullptr);
    static QList<IDevice *> allDevices();
    // The name the device list gives an instrument.
    static QString listLabel(IDevice *device);
    // The instruments left open beside the current one (a switch keeps the one it leaves
    // open): the device list's name of each and its output. Never waits for them.
    struct LeftOpen
    {
        QString label;
        OutputAccount output;
    };
    static QList<LeftOpen> devicesLeftOpen();
    // Unregistered and not yet deleted: from its unregistration until its destructor has run,
    // no door takes the object back (register, set current, lease, find, unregister).
    static bool isDropped(IDevice *device);
    // The manager deletes the object: it is registered or current, or dropped. One it does
    // not own is the caller's to delete.
    static bool ownsDevice(IDevice *device);
    // Its deletion has been reached on the I/O thread and waits there for its leases to end.
    static bool deletionAwaitsLeases(IDevice *device);
    static CurrentDeviceCapabilitySnapshot currentDeviceCapabilities();
    // Whether the current device answers, as its status poll last found it: the one state
    // every reader goes by. True without a current device and for one not polled yet.
    static bool currentDeviceResponding();
    // The current device's output as the instrument's answers left it (not linked without a
    // current device). Any thread; never waits for the instrument.
    static OutputAccount currentOutputAccount();
    // A configuration found the link of the device with this UID gone: when that is the
    // current device, it is lost now, as when the status poll finds it (GUI thread).
    static void declareCurrentDeviceLost(quint64 deviceUid);
    // Whether the current device answers a short status query within ms, or the call that
    // holds it is answered meanwhile: asked on a thread of its own (the device I/O thread
    // may be held by a call the instrument leaves unanswered); `done` then runs on the
    // application's thread, where `context` lives, unless that is gone. True without an open
    // current device. False without a manager.
    static bool checkCurrentDeviceAnswers(QObject *context, int ms, std::function<void(bool answering)> done);

    // Runs `call` on the device I/O thread with the current device leased for its length
    // (null without one); the function it returns then runs on the manager's thread,
    // unless `context` (an object of that thread) is gone by then. The GUI reaches the
    // instrument only this way: it never waits for it. False without a manager.
    using DeviceCall = std::function<std::function<void()>(IDevice *device)>;
    static bool callCurrentDevice(QObject *context, DeviceCall call);
    // The same with a result: `done(call(device))` on the manager's thread.
    template<typename Call, typename Done>
    static bool callCurrentDevice(QObject *context, Call call, Done done)
    {
        return callCurrentDevice(context, DeviceCall([call, done](IDevice *device) -> std::function<void()> {
            auto result = call(device);
            return [done, result]() { done(result); };
        }));
    }

    // The same for a business's own worker, which waits for it: `call` runs on the device
    // I/O thread, queued behind every job before it, and returns before anything after it
    // starts, so what it changes of the output never overlaps another configuration. Refused
    // (false, nothing run) on the application's thread, which never waits for the
    // instrument; run at once on the I/O thread itself. False without a manager, or when the
    // queue was dropped before the call ran. Never called holding a lease: a deletion on the
    // I/O thread waits for the leases to end.
    static bool callCurrentDeviceAndWait(const std::function<void(IDevice *device)> &call);

    // Polls the current device now, on the I/O thread, and hands `done` on the manager's
    // thread whether it answered. One that did not, open or not, has been lost by then
    // (announced and dropped as by the poll). False without a manager.
    static bool checkCurrentDevice(QObject *context, std::function<void(bool answering)> done);

    // A dropped device is refused.
    static void registerDevice(IDevice *device);
    // Drops the device (one the manager does not hold too) and deletes it on the I/O thread
    // once its leases have ended; a dropped device is left alone.
    static void unregisterDevice(IDevice *device);
    // Returns the switch request id; the outcome arrives as deviceSwitchFinished or
    // deviceSwitchInvalidated. Null disconnects. A dropped device is refused: nothing
    // starts and 0 is returned.
    static quint64 setCurrentDevice(IDevice *device);
    static void invalidateCurrentDeviceSwitch();
    static bool restoreCurrentDeviceStateAfterAbort(IDevice *device);

    static void registerScanner(IDeviceScanner *scanner);
    static void unregisterScanner(IDeviceScanner *scanner);
    static void registerManualEthDeviceFactory(IManualEthDeviceFactory *factory);
    static void unregisterManualEthDeviceFactory(IManualEthDeviceFactory *factory);
    static IManualEthDeviceFactory *manualEthDeviceFactory();
    // Unregisters the manual Ethernet devices on ports 5000 and 5001 of this address.
    static int unregisterManualEthGroup(const QString &ip, bool includeCurrent);

    static void setFirmwareUpdateDisconnectMode(bool on);
    static bool firmwareUpdateDisconnectMode();
    static void disconnectDevicesForFirmwareUpdate(const QList<IDevice *> &devices);
    static void setStartupAutoSelectSuppressed(bool suppressed, bool selectNow);

    // For the end of the program: waits for `finished` (which waits at most the ms it is
    // given) while the instrument moves bytes. Once it has stood still for a moment, its bus
    // calls are cut short; a call nothing can cut (USB) is given up on shortly after, and
    // false is returned. Without a manager it just waits.
    static bool waitWhileInstrumentAnswers(const std::function<bool(int ms)> &finished);
    // The program is ending, told once the user confirmed it: with `outputMayBeOn`, the
    // current device's output goes off before anything else, before its bus calls are cut
    // short (past the calls it holds) and as the first step of its close, and a transfer
    // under way holds the exit no longer than a stalled one. A download or stream block under
    // way makes way for the off at its next packet, and nothing turns the output on after it.
    // The off itself is queued on the I/O thread at once, and the session files queued after
    // this call wait for it (at most ExitOffGateMs).
    static void switchOutputOffAtExit(bool outputMayBeOn);
    // From the GUI thread, as the user's wish turns the output (or its modulation) off: a
    // download or stream block under way on the current device makes way for the off at its
    // next packet (IDevice::makeWayForOff). Never waits.
    static void makeWayForOff();
    // The current device's off generation (IDevice::offGeneration), any thread. A TX job
    // carries the one of its making: one not begun before a newer act never begins, and
    // one under way gives way at the instrument's door.
    static quint64 offGeneration();
    // For the end of the program, before anything waits for the disk or the plugins unload:
    // returns once the off queued above has gone, the instrument's calls it waits behind
    // cut short as in waitWhileInstrumentAnswers; at once when none was queued.
    static bool waitForExitOff();
    // Without waiting: whether the exit's off was queued, has gone, and the instrument
    // took it (NotTaken: refused, not answered, or no device to go to). An off that went
    // past a call the instrument held is Taken once it answers it, also late.
    enum class ExitOff { None, Pending, Taken, NotTaken };
    static ExitOff exitOffOutcome();
    static constexpr int ExitOffGateMs = 2000;

    // Safe from any thread; delivered on the manager's thread.
    static void postMessage(MessageLevel level, const QString &title, const QString &message);

    static void startStatusUpdates();
    static void stopStatusUpdates();
    // The executor forgets what it applied; what the instrument's memory holds is the
    // device's to say.
    static void invalidateTxExecution();
    static bool submitTxApply(const TxApplyJob &job);

signals:
    void currentDeviceCapabilitiesChanged(Core::CurrentDeviceCapabilitySnapshot snapshot);
    void currentDeviceOpenStateChanged(bool isOpen);
    void deviceSwitchFinished(Core::IDevice *device, bool opened, QString errorMessage);
    void deviceSwitchInvalidated(qulonglong requestId, Core::IDevice *device, QString reason);
    void runtimeFallbackSelectionRequested(Core::IDevice *device);
    void currentDeviceDisconnectFinished();
    // The current device's link broke. Emitted once per loss, before the device is dropped,
    // so a receiver on the manager's thread may still read it (its identity, endpoint).
    void currentDeviceLost(Core::IDevice *device);
    void systemMessage(Core::MessageLevel level, QString title, QString message);
    void deviceRealTimeStatusUpdated(Core::DeviceRealTimeStatus status);
    // currentDeviceResponding() changed; sent before the status of the poll that found it.
    void currentDeviceRespondingChanged(bool responding);
    void txApplyFinished(Core::TxApplyResult result);

private:
    friend class Internal::DeviceManagerPrivate;
    friend class DeviceLease;
    Internal::DeviceManagerPrivate *d = nullptr;
};

} // namespace Core

Q_DECLARE_METATYPE(Core::MessageLevel)
