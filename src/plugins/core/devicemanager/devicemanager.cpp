/*
 * Keeps the list of known instruments and the one current device, and hands slow bus work to a
 * single I/O thread. The static calls reach the shared private object through g_instance and do
 * nothing, or return a default, when there is no manager. A selection runs from setCurrentDevice()
 * over a queued job on the worker to onDeviceSwitchFinished(), which uses the request id to tell a
 * fresh result from a stale one. A device that leaves is marked dropped, waits in pendingDeletion
 * until its leases end, and is closed and deleted on the I/O thread. One mutex guards the lists,
 * the current device and the lease counts. The destructor ends the I/O thread first, then closes
 * the devices, then frees the parts.
 */
#include "devicemanager.h"

#include "deviceioworker.h"
#include "devicemanager_p.h"
#include "sessionwriter.h"
#include "shutdownstep.h"

#include <utils/instancestateregistry.h>
#include <utils/leftbehind.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using Utils::InstanceStateRegistry;

namespace Core {
namespace {

// Atomic because it is read from the GUI thread, the I/O thread and the pool that runs the answer
// checks. The constructor sets it last and the destructor clears it before the shutdown, so a
// static call in between finds a complete manager.
std::atomic<DeviceManager *> g_instance{nullptr};

// Only marked for translation here: the text is looked up when tr() is called, so the context
// named in the macro has to stay the class whose tr() is used.
constexpr char OpenFailedTitle[] = QT_TRANSLATE_NOOP("Core::DeviceManager", "Device Open Failed");
// A status with this code counts as no link even if its connected flag is still set. An open that
// fails with it on a USB device is held back for a while instead of being reported at once.
constexpr int BusDisconnected = -8;

QString physicalInterface(IDevice *device) { return device->deviceInfo().PhysicalInterface; }

// A manual Ethernet device: not governed by a scanner and with an address.
bool isEthernetDevice(IDevice *device, QString *ip = nullptr, quint16 *port = nullptr)
{
    // The scanner test comes first, so for a scanned device ethEndpoint() is not asked and the
    // caller's ip and port stay as they were.
    return !device->managedByScannerSnapshot() && device->ethEndpoint(ip, port);
}

QString describeStatus(const DeviceRealTimeStatus &status)
{
    return QStringLiteral("connected=%1, errorCode=%2, warningCode=%3")
        .arg(QLatin1String(status.connected ? "true" : "false"))
        .arg(status.errorCode)
        .arg(status.warnningCode);
}

// The method is found by name at run time, so it must be a slot, a signal or otherwise invokable.
// Timers use this because Qt wants a timer started and stopped on the thread it lives on.
void invokeQueued(QObject *target, const char *method) { QMetaObject::invokeMethod(target, method, Qt::QueuedConnection); }

std::function<void(Internal::ShutdownStep)> &shutdownStepHook()
{
    // Built at the first call, so setting the hook does not depend on the order in which static
    // objects are initialised.
    static std::function<void(Internal::ShutdownStep)> hook;
    return hook;
}

void beginShutdownStep(Internal::ShutdownStep step)
{
    if (const auto &hook = shutdownStepHook())
        hook(step);
}

} // namespace

namespace Internal {

// Null until the constructor has finished and again from the moment the destructor clears
// g_instance. Callers test it each time and do not keep it across a shutdown; a lease keeps its
// own pointer instead.
DeviceManagerPrivate *DeviceManagerPrivate::instance()
{
    DeviceManager *manager = g_instance.load();
    return manager ? manager->d : nullptr;
}

// The timer and the worker get no parent, since Qt refuses to move an object with a parent to
// another thread; the destructor deletes them by hand. The thread is not started here:
// ensureThreadRunning() does that when the first job comes.
DeviceManagerPrivate::DeviceManagerPrivate(DeviceManager *owner, const DeviceManager::Timing &timing)
    : owner(owner),
      ioThread(new QThread(this)),
      statusTimer(new QTimer),
      worker(new DeviceIoWorker(statusTimer)),
      delayedOpenFailedTimer(new QTimer(this)),
      openFailureHoldBackMs(timing.openFailureHoldBackMs)
{
    ioThread->setObjectName(QStringLiteral("DeviceStatusUpdateThread"));
    statusTimer->setInterval(timing.statusPollMs);
    statusTimer->moveToThread(ioThread);
    // The poll runs on the I/O thread although this object lives on the GUI thread.
    connect(statusTimer, &QTimer::timeout, this, &DeviceManagerPrivate::onStatusUpdateTimeout, Qt::DirectConnection);
    // The thread emits finished() itself while it ends, so the timer is stopped on its own thread,
    // with no event loop needed to deliver the call.
    connect(ioThread, &QThread::finished, statusTimer, &QTimer::stop);
    worker->moveToThread(ioThread);
    // pollCurrentDevice() calls the worker directly on the I/O thread; the queued connection
    // brings that result to the GUI thread just like the result of a queued switch.
    connect(worker, &DeviceIoWorker::switchFinished, this, &DeviceManagerPrivate::onDeviceSwitchFinished,
            Qt::QueuedConnection);
    connect(worker, &DeviceIoWorker::txApplyFinished, owner, &DeviceManager::txApplyFinished, Qt::QueuedConnection);
    delayedOpenFailedTimer->setSingleShot(true);
    connect(delayedOpenFailedTimer, &QTimer::timeout, this, &DeviceManagerPrivate::onDelayedOpenFailedTimeout);
}

DeviceManagerPrivate::~DeviceManagerPrivate()
{
    // Only after shutDown() ended both threads: nothing runs on the devices any more.
    delete statusTimer;
    delete worker;
}

// Waits until finished(ms), which itself blocks for up to ms, reports true. Between the rounds it
// compares the bytes or calls counted by the devices: while the count changes the wait goes on, up
// to a limit; after a stall or at the limit the bus calls are cancelled once; if the wait is still
// not over ShutdownGiveUpMs later it returns false. The caller must not hold the mutex, which is
// taken in each round.
bool DeviceManagerPrivate::waitWhileDevicesMove(const std::function<bool(int)> &finished, ShutdownWatch *watch)
{
    ShutdownWatch own;
    ShutdownWatch &w = watch ? *watch : own;
    // A clock not yet started marks the first wait with this watch. A watch handed in again keeps
    // its last movement and its cut, so after a cut in the first wait the second gets what is left
    // of the give-up time, not a new stall period.
    if (!w.clock.isValid()) {
        w.clock.start();
        QMutexLocker locker(&mutex);
        w.seen = trafficLocked();
    }
    while (!finished(ShutdownStepMs)) {
        const qint64 now = w.clock.elapsed();
        quint64 traffic = 0;
        bool offOwed = false;
        {
            QMutexLocker locker(&mutex);
            traffic = trafficLocked();
            offOwed = exitOffDevice != nullptr;
        }
        // The limit holds even while data still moves, and a different one applies as long as an
        // output off is owed. It is worked out anew each round because closeAndDelete() clears
        // exitOffDevice during the wait.
        const bool overlong = now >= (offOwed ? ShutdownOffOwedMostMs : ShutdownTrafficMostMs);
        // Tested for a change, not for growth: the sum falls when a device is deleted. With
        // devices at 100 and 40 the sum is 140; once the second is gone it is 100, and that counts
        // as movement too.
        if (w.cutAt < 0 && traffic != w.seen && !overlong) {
            w.seen = traffic;
            w.movedAt = now;
        } else if (w.cutAt < 0 && (overlong || now - w.movedAt >= ShutdownStallMs)) {
            qWarning("DeviceManager: instrument not answering at exit, or its transfer outlasting the exit; cutting its "
                     "bus calls short");
            // Runs once per watch, because cutAt is set right after it and both branches above ask
            // for a negative cutAt. The time is read again afterwards so that the cancelling
            // itself is not taken from the time allowed to the calls.
            cancelDeviceIo();
            // The calls cut short have their time to return from here.
            w.cutAt = w.clock.elapsed();
        } else if (w.cutAt >= 0 && now - w.cutAt >= ShutdownGiveUpMs) {
            return false;
        }
    }
    return true;
}

// Runs on the closer thread at exit, after the I/O thread has ended, and takes over the devices
// whose queued deletion was dropped as well as those that were still registered.
void DeviceManagerPrivate::closePendingDevices()
{
    for (;;) {
        IDevice *device = nullptr;
        {
            QMutexLocker locker(&mutex);
            if (pendingDeletion.isEmpty())
                return;
            // The device stays in the list while its leases are awaited, so the watch still counts
            // its traffic and can cancel its calls. It is removed by value because the wait lets
            // go of the mutex. List and closing change under one lock, so there is no moment in
            // which the device is in neither.
            device = pendingDeletion.first();
            waitForLeasesLocked(device);
            pendingDeletion.removeOne(device);
            closing = device;
        }
        closeAndDelete(device, [device] { delete device; });
    }
}

// Expects the caller to have taken the device out of pendingDeletion and put it in closing. The
// deletion comes as a function because the two callers differ: the closer thread deletes directly,
// the I/O thread goes through the worker.
void DeviceManagerPrivate::closeAndDelete(IDevice *device, const std::function<void()> &deleteIt)
{
    bool switchOff = false;
    {
        QMutexLocker locker(&mutex);
        switchOff = device == exitOffDevice;
    }
    // Closed while the watch at exit still sees it, so a hang there can be cut short.
    if (switchOff)
        device->closeSwitchingOutputOff(nullptr);
    else
        device->close(nullptr);
    {
        QMutexLocker locker(&mutex);
        // Both pointers are cleared before the object is deleted. Otherwise cancelDeviceIo() or
        // trafficLocked(), called from the waiting thread, could reach a freed device. Clearing
        // exitOffDevice also ends the limit that applies while an off is owed.
        closing = nullptr;
        if (exitOffDevice == device)
            exitOffDevice = nullptr;
    }
    deleteIt();
}

// Returns true when both threads have ended and the parts may be freed. On false a thread may
// still be using the mutex, the lists or a device, so the caller must not delete this object but
// call leaveBehind().
bool DeviceManagerPrivate::shutDown()
{
    statusUpdatesEnabled = false;
    {
        QMutexLocker locker(&mutex);
        // No current device: no new lease starts while the last calls end.
        currentDevice = nullptr;
        // With the list empty and no current device, leaseDevice() and leaseCurrentDevice() have
        // nothing to match. The devices now wait in pendingDeletion, where the traffic count and
        // the cancelling still see them.
        pendingDeletion += devices;
        devices.clear();
    }
    // What is still queued is dropped; the job in progress ends, or is cut short.
    beginShutdownStep(ShutdownStep::EndIoThread);
    // The event loop ends after the event in progress. Jobs behind it are not run; a deletion
    // among them is made good by closePendingDevices().
    ioThread->quit();
    // One watch for both waits: an instrument silent through the first is not given the
    // whole stall again in the second.
    ShutdownWatch watch;
    // wait() also returns true for a thread that was never started, so a manager that had no I/O
    // passes straight through.
    if (!waitWhileDevicesMove([this](int ms) { return ioThread->wait(ms); }, &watch)) {
        qWarning("DeviceManager: device I/O thread left behind at exit");
        return false;
    }
    // A worker waiting for a dropped job is let go.
    QCoreApplication::removePostedEvents(worker);
    // An instrument that answers is preset and closed; one that does not is let go.
    beginShutdownStep(ShutdownStep::CloseDevices);
    // Shared with the closer thread, because this function may return while that thread is still
    // blocked in a device call and sets the value later.
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread closer([this, closed] {
        closePendingDevices();
        closed->set_value();
    });
    if (!waitWhileDevicesMove(
            [&done](int ms) { return done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; },
            &watch)) {
        qWarning("DeviceManager: devices left open at exit");
        // A std::thread that is destroyed while joinable ends the process, so it is detached. It
        // goes on using this object, which is why false must keep the object alive.
        closer.detach();
        return false;
    }
    closer.join();
    // Their leases ended before the devices closed: what is left of them is telling. Joined
    // here, before the manager's parts go: as a member the pool would join only after the
    // lock and the lease counts their leases point at.
    beginShutdownStep(ShutdownStep::EndAnswerChecks);
    answerChecks.waitForDone();
    return true;
}

// Takes the place of the destructor after shutDown() returned false. The worker, the timer and the
// mutex are not deleted here, since the stuck thread may still come back to them.
void DeviceManagerPrivate::leaveBehind()
{
    // Whatever the stuck thread finishes later reaches no one.
    QObject::disconnect(worker, nullptr, nullptr, nullptr);
    QObject::disconnect(statusTimer, nullptr, nullptr, nullptr);
    delayedOpenFailedTimer->stop();
    Utils::leaveBehind(this);
}

// Gives the UID under which instances of the program share out USB devices, or 0 for a device that
// takes no part. A scanned device counts as USB whatever its interface text says. UID 77 on "USB"
// gives 77; UID 77 on "ETH" gives 77 if it came from the scanner and 0 if it was added by hand.
quint64 DeviceManagerPrivate::usbKey(IDevice *device)
{
    if (!device)
        return 0;
    const DeviceInfo info = device->deviceInfo();
    if (info.DeviceUID == 0)
        return 0;
    return info.PhysicalInterface == QLatin1String("USB") || device->managedByScannerSnapshot() ? info.DeviceUID : 0;
}

// Builds the text for the log and leaves out what is not known. UID 77 with model 0, no connection
// text and interface "USB" gives "uid=77, iface=USB".
QString DeviceManagerPrivate::describeDevice(IDevice *device)
{
    if (!device)
        return QStringLiteral("uid=<null>");
    const DeviceInfo info = device->deviceInfo();
    QString text = QStringLiteral("uid=%1").arg(info.DeviceUID);
    if (info.Model != 0)
        text += QStringLiteral(", model=%1").arg(info.Model);
    if (!info.ConnectionDisplay.isEmpty())
        text += QStringLiteral(", endpoint=%1").arg(info.ConnectionDisplay);
    else if (!info.PhysicalInterface.isEmpty())
        text += QStringLiteral(", iface=%1").arg(info.PhysicalInterface);
    return text;
}

// Chooses among scanned devices not claimed by another instance: the preferred one wherever it
// stands, else the first. With keys 5, 7, 9 and 5 owned elsewhere, preference 9 gives 9 and
// preference 0 gives 7. The callers hold the mutex, so nothing in here may lock it.
IDevice *DeviceManagerPrivate::pickUsbDevice(const QList<IDevice *> &list, quint64 preferredKey) const
{
    const QSet<quint64> otherOwned = InstanceStateRegistry::otherOwnedUsbKeys();
    IDevice *firstCandidate = nullptr;
    for (IDevice *device : list) {
        if (!device || !device->managedByScannerSnapshot())
            continue;
        const quint64 key = usbKey(device);
        if (key != 0 && otherOwned.contains(key))
            continue;
        // Remembered but not returned yet, since the preferred device may still come later in the
        // list.
        if (!firstCandidate)
            firstCandidate = device;
        if (preferredKey != 0 && key == preferredKey)
            return device;
    }
    // A preferred device that is missing is not replaced while another session is also out to
    // attach one. In the example above preference 8 then gives nothing, and otherwise 7.
    if (preferredKey != 0 && InstanceStateRegistry::hasOtherAttachContenderSession())
        return nullptr;
    return firstCandidate;
}

// An id of 0 stands for no failure held back, and onDelayedOpenFailedTimeout() returns at once on
// it. The mutex must be held, because the three fields are read together.
void DeviceManagerPrivate::clearPendingOpenFailureLocked()
{
    pendingOpenFailureId = 0;
    pendingOpenFailureDevice = nullptr;
    pendingOpenFailureMessage.clear();
}

void DeviceManagerPrivate::stopDelayedOpenFailedTimer()
{
    // The timer lives on the GUI thread; from elsewhere its stop is queued.
    QMetaObject::invokeMethod(delayedOpenFailedTimer, "stop", Qt::AutoConnection);
}

// A choice made after the current device was lost is not carried out here but announced, and
// whoever listens makes the switch. Call it without the mutex: setCurrentDevice() locks it, and so
// may a slot connected to the signal.
void DeviceManagerPrivate::selectDevice(IDevice *device, bool viaFallback)
{
    if (!viaFallback) {
        DeviceManager::setCurrentDevice(device);
        return;
    }
    qWarning().noquote() << QStringLiteral("DeviceManager: requesting runtime USB fallback through profile "
                                           "coordinator; target={%1}")
                                .arg(describeDevice(device));
    emit owner->runtimeFallbackSelectionRequested(device);
}

// Collects the data without the lock, stores them under it and signals after it, so a slot may
// call currentDeviceCapabilities(). A device that is known but not open still gives its UID, model
// and hardware version; its capabilities are not asked for. The revision rises with each snapshot,
// so two of them can be put in order.
void DeviceManagerPrivate::refreshCapabilitySnapshot(IDevice *device, bool opened)
{
    CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = opened && device;
    if (device) {
        const DeviceInfo info = device->deviceInfo();
        snapshot.deviceUid = info.DeviceUID;
        snapshot.model = info.Model;
        snapshot.hardwareVersion = info.HardwareVersion;
        if (snapshot.open)
            snapshot.capabilities = device->capabilities();
    }
    // The text for a closed device replaces whatever was there. For an open one a message from the
    // device itself is kept, and the general text fills in only when the capabilities are invalid
    // and say nothing.
    if (!snapshot.open)
        snapshot.capabilities.message = QString::fromLatin1(CapabilityMessages::NoOpenDevice);
    else if (!snapshot.capabilities.valid && snapshot.capabilities.message.isEmpty())
        snapshot.capabilities.message = QString::fromLatin1(CapabilityMessages::Unsupported);
    {
        QMutexLocker locker(&mutex);
        snapshot.capabilityRevision = ++capabilityRevisionCounter;
        capabilitySnapshot = snapshot;
    }
    emit owner->currentDeviceCapabilitiesChanged(snapshot);
}

// A USB key held by this session decides before the current device does: with an Ethernet device
// current and a USB one left open from before, the state is still UsbAttached. For that reason
// keys must be added or removed before this is called.
void DeviceManagerPrivate::updateSessionState(IDevice *device)
{
    int state = InstanceStateRegistry::Idle;
    if (!InstanceStateRegistry::currentSessionOwnedUsbKeys().isEmpty()) {
        state = InstanceStateRegistry::UsbAttached;
    } else if (device && device->isOpen()) {
        const QString iface = physicalInterface(device);
        if (iface == QLatin1String("ETH"))
            state = InstanceStateRegistry::EthernetAttached;
        else if (iface == QLatin1String("USB"))
            state = InstanceStateRegistry::UsbAttached;
    }
    InstanceStateRegistry::setCurrentSessionState(state);
}

// Called before work is queued. A job posted to the worker while the thread is not running would
// stay in the queue until something starts it.
void DeviceManagerPrivate::ensureThreadRunning()
{
    if (!ioThread->isRunning())
        ioThread->start(QThread::InheritPriority);
}

// The slot is found by name and the argument types are compared as text, so the spelling here,
// Core:: included, must match the slot's declaration. A mismatch shows up at run time, not when
// compiling.
void DeviceManagerPrivate::queueSwitch(quint64 requestId, IDevice *oldDevice, IDevice *newDevice, bool keepOldOpen)
{
    QMetaObject::invokeMethod(worker, "switchDevice", Qt::QueuedConnection, Q_ARG(qulonglong, requestId),
                              Q_ARG(Core::IDevice *, oldDevice), Q_ARG(Core::IDevice *, newDevice),
                              Q_ARG(bool, keepOldOpen));
}

// Compares a scan with what is held and sorts the objects into three lists. With UIDs 10 and 11
// held, a scan that lists 10 by UID and brings new objects for 12 and 10 adds 12, frees the new
// object for 10 and removes 11. The lists are made under the lock and carried out after it,
// because registering and unregistering take the lock themselves.
void DeviceManagerPrivate::onDevicesDiscovered(QList<ScannedDevice> incoming)
{
    // Held devices come by UID and are looked up here, under the lock: one dropped since
    // the scan is never touched. Objects the scanner made and nobody keeps (no identity,
    // a second one for a UID, or one for a UID already held) are freed.
    QList<IDevice *> discarded;
    QList<IDevice *> removals;
    QList<IDevice *> additions;
    {
        QMutexLocker locker(&mutex);
        QHash<quint64, IDevice *> held;
        // Keeps the order in which devices were held, since a QHash has no order of its own and
        // the removals would otherwise follow a random one.
        QList<quint64> heldOrder;
        // The first object with a given UID is the one held. An object without a UID, or a second
        // one for the same UID, goes to the removals; meeting the same object again changes
        // nothing.
        const auto hold = [&](IDevice *device) {
            const quint64 uid = device->deviceInfo().DeviceUID;
            IDevice *existing = held.value(uid);
            if (uid == 0 || (existing && existing != device)) {
                if (!removals.contains(device))
                    removals.append(device);
            } else if (!existing) {
                held.insert(uid, device);
                heldOrder.append(uid);
            }
        };
        // The current device goes first, so it is the one kept if another registered object has
        // the same UID.
        if (currentDevice && currentDevice->managedByScannerSnapshot())
            hold(currentDevice);
        for (IDevice *device : qAsConst(devices)) {
            if (device->managedByScannerSnapshot())
                hold(device);
        }
        QSet<quint64> listed;
        for (const ScannedDevice &entry : qAsConst(incoming)) {
            IDevice *created = entry.created;
            // The same new object may turn up twice in the incoming list. Without this test its
            // second entry would look like a repeated UID, and an object just meant to be added
            // would be freed.
            if (created && (discarded.contains(created) || additions.contains(created)))
                continue;
            const quint64 uid = created ? created->deviceInfo().DeviceUID : entry.uid;
            // True for the first entry of this scan with a given non-zero UID. The UID is put in
            // the set for entries without a new object as well, as that is what shows a held
            // device to be still on the bus.
            const bool known = uid != 0 && !listed.contains(uid);
            if (uid != 0)
                listed.insert(uid);
            // A held UID that is no longer held was dropped meanwhile: the next scan makes
            // a new object for it.
            if (!created)
                continue;
            if (!known || held.contains(uid) || devices.contains(created) || isDeviceDropped(created))
                discarded.append(created);
            else
                additions.append(created);
        }
        for (quint64 uid : qAsConst(heldOrder)) {
            IDevice *device = held.value(uid);
            if (!listed.contains(uid) && !removals.contains(device))
                removals.append(device);
        }
        // Registered or dropped objects are never freed here.
        for (int i = discarded.size() - 1; i >= 0; --i) {
            // The loop counts down because removeAt() shifts the entries behind the removed one,
            // and those have been looked at already.
            if (devices.contains(discarded.at(i)) || isDeviceDropped(discarded.at(i))
                || discarded.at(i) == currentDevice)
                discarded.removeAt(i);
        }
    }

    qDeleteAll(discarded);
    for (IDevice *device : qAsConst(removals)) {
        qWarning().noquote() << QStringLiteral("DeviceManager: reconcile removed device; %1").arg(describeDevice(device));
        // The current device gone from the bus is lost, as when the poll finds it gone.
        if (!handleDeviceDisconnected(device, device->uuid()))
            DeviceManager::unregisterDevice(device);
    }
    for (IDevice *device : qAsConst(additions)) {
        qWarning().noquote() << QStringLiteral("DeviceManager: discovered new device; %1").arg(describeDevice(device));
        DeviceManager::registerDevice(device);
    }

    // Registering a new device above may already have selected it. This second look also finds
    // devices that were registered earlier and passed over, for instance because another instance
    // owned them then.
    IDevice *chosen = nullptr;
    bool viaFallback = false;
    {
        QMutexLocker locker(&mutex);
        if (!firmwareUpdateDisconnectMode && !startupAutoSelectSuppressed && !currentDevice) {
            chosen = pickUsbDevice(devices, preferredUsbKey);
            viaFallback = runtimeFallbackPending;
        }
    }
    if (chosen)
        selectDevice(chosen, viaFallback);
}

// Runs on the GUI thread for a finished switch and for each retry made by the poll. Under the lock
// it decides whether the result still counts and how a failure is told; after it come the
// messages, the USB keys and session state, the polling and the signals. If request 5 was made
// while 4 was running, the result of 4 is announced as invalidated and changes nothing else.
void DeviceManagerPrivate::onDeviceSwitchFinished(qulonglong requestId, IDevice *oldDevice, IDevice *device,
                                                  bool opened, QString errorMessage)
{
    QString reason;
    int errorCode = 0;
    bool reportNow = false;
    bool startDelayedTimer = false;
    bool oldDeviceRegistered = false;
    {
        QMutexLocker locker(&mutex);
        if (requestId != switchRequestCounter)
            reason = DeviceManager::tr("The device switch result was superseded by a newer request.");
        else if (device != currentDevice)
            reason = DeviceManager::tr("The selected device changed before the switch completed.");
        if (reason.isEmpty()) {
            if (!opened && device) {
                DeviceRealTimeStatus status;
                device->getRealTimeStatus(status);
                errorCode = status.errorCode;
            }
            if (opened || !device)
                clearPendingOpenFailureLocked();
            // Once a device is open the search for a replacement is over: the next automatic
            // choice has no favourite and is made directly again.
            if (opened) {
                preferredUsbKey = 0;
                runtimeFallbackPending = false;
            }
            // The poll tries a closed USB device again under the same request id. Without the
            // comparison with the last reported id the user would get a message for each failed
            // try.
            if (!opened && device && !errorMessage.isEmpty() && requestId != lastReportedOpenFailureId) {
                if (isEthernetDevice(device) || errorCode != BusDisconnected) {
                    reportNow = true;
                } else {
                    pendingOpenFailureDevice = device;
                    pendingOpenFailureMessage = errorMessage;
                    // A further failure of the same request renews the text but does not start the
                    // timer again. Restarted at each try, it would not run out as long as the
                    // tries come faster than the hold-back time.
                    if (pendingOpenFailureId != requestId) {
                        pendingOpenFailureId = requestId;
                        startDelayedTimer = true;
                    }
                }
                if (reportNow) {
                    clearPendingOpenFailureLocked();
                    lastReportedOpenFailureId = requestId;
                }
            }
        }
        // The old device may have been unregistered (and deleted) while the switch ran.
        oldDeviceRegistered = oldDevice && devices.contains(oldDevice);
    }

    if (!reason.isEmpty()) {
        qWarning().noquote() << QStringLiteral("DeviceManager: switch result invalidated; finishedRequestId=%1; "
                                               "reason=%2")
                                    .arg(requestId)
                                    .arg(reason);
        emit owner->deviceSwitchInvalidated(requestId, device, reason);
        return;
    }

    // When a held-back failure repeats, neither branch applies and the running timer is left
    // alone. It is stopped when the result settles the matter: opened, disconnected, reported now,
    // or failed with another error.
    if (startDelayedTimer)
        delayedOpenFailedTimer->start(openFailureHoldBackMs);
    else if (reportNow || opened || !device || errorCode != BusDisconnected)
        delayedOpenFailedTimer->stop();
    if (reportNow)
        DeviceManager::postMessage(MessageLevel::Error, DeviceManager::tr(OpenFailedTitle), errorMessage);

    // A switch that left the instrument it came from open with its output on: that one keeps
    // transmitting, which the user may want (two sources on one bench) but must know.
    if (opened && device && oldDeviceRegistered && oldDevice != device && oldDevice->isOpen()
        && oldDevice->outputAccount().rfMayBeOn()) {
        DeviceManager::postMessage(MessageLevel::Warning, DeviceManager::tr("Device Switch"),
                                   DeviceManager::tr("%1 stays connected with its RF output on: it keeps transmitting "
                                                     "while you work with %2. The program keeps watching it and "
                                                     "switches it off when it exits.")
                                       .arg(DeviceManager::listLabel(oldDevice), DeviceManager::listLabel(device)));
    }
    // An old USB device that stays open keeps its key, so other instances go on leaving it alone.
    // In the other cases the key is given back, if there is one, and the session state is worked
    // out again.
    if (oldDeviceRegistered && oldDevice != device) {
        const quint64 oldKey = usbKey(oldDevice);
        if (!(oldDevice->isOpen() && oldKey != 0)) {
            if (oldKey != 0)
                InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(oldKey);
            updateSessionState(device);
        }
    }
    if (device) {
        if (opened) {
            // The key is claimed before updateSessionState() runs below, since the state is
            // derived from the claimed keys.
            const quint64 key = usbKey(device);
            if (key != 0)
                InstanceStateRegistry::addCurrentSessionOwnedUsbKey(key);
        }
        updateSessionState(device);
        if (opened) {
            qWarning().noquote() << QStringLiteral("DeviceManager: device connected; requestId=%1; %2")
                                        .arg(requestId)
                                        .arg(describeDevice(device));
            DeviceManager::startStatusUpdates();
            refreshCapabilitySnapshot(device, true);
        } else if (device->managedByScannerSnapshot() || !device->ethEndpoint(nullptr, nullptr)) {
            // setCurrentDevice() stopped the polling. It starts again for a device that failed to
            // open because pollCurrentDevice() is what tries it once more; a manual Ethernet
            // device is not retried and so is left out.
            DeviceManager::startStatusUpdates();
        }
    }
    publishResponding(nullptr, true); // a device just switched to has not been polled
    emit owner->currentDeviceOpenStateChanged(opened);
    emit owner->deviceSwitchFinished(device, opened, errorMessage);
    if (!device)
        emit owner->currentDeviceDisconnectFinished();
}

// Ends the hold-back. The failure is shown only if its request is still the newest and its device
// is still current, still closed and not yet reported; if a retry opened it meanwhile, the user
// hears nothing.
void DeviceManagerPrivate::onDelayedOpenFailedTimeout()
{
    QString message;
    {
        QMutexLocker locker(&mutex);
        if (!currentDevice || pendingOpenFailureId == 0)
            return;
        if (pendingOpenFailureId == switchRequestCounter && currentDevice == pendingOpenFailureDevice
            && !currentDevice->isOpen() && pendingOpenFailureId != lastReportedOpenFailureId
            && !pendingOpenFailureMessage.isEmpty()) {
            // Marks the request as reported, so the retries that follow under the same id stay
            // silent.
            lastReportedOpenFailureId = pendingOpenFailureId;
            message = pendingOpenFailureMessage;
        }
        pendingOpenFailureId = 0;
        pendingOpenFailureDevice = nullptr;
        pendingOpenFailureMessage.clear();
    }
    if (!message.isEmpty())
        DeviceManager::postMessage(MessageLevel::Error, DeviceManager::tr(OpenFailedTitle), message);
}

// Signals a change, not each finding: three polls in a row that find the device silent give one
// signal. A null device means the value does not come from a poll and is accepted without the
// comparison. The signal is emitted on the calling thread, which may be the I/O thread.
void DeviceManagerPrivate::publishResponding(IDevice *device, bool responding)
{
    {
        QMutexLocker locker(&mutex);
        if (device && device != currentDevice)
            return; // a poll of a device switched away meanwhile
        pollFound = device;
        pollFoundResponding = responding;
        if (publishedResponding == responding)
            return;
        publishedResponding = responding;
    }
    emit owner->currentDeviceRespondingChanged(responding);
}

void DeviceManagerPrivate::onStatusUpdateTimeout()
{
    // The timer may fire once more after stopStatusUpdates(), whose stop is queued behind the job
    // in progress. The flag is cleared at once and makes that late tick do nothing.
    if (statusUpdatesEnabled.load()) {
        pollCurrentDevice(false);
        pollDevicesLeftOpen();
    }
}

// Watches instruments that a switch left open beside the current one. The list is made under the
// lock, while the bus calls run without it, so a slow instrument does not block the GUI thread at
// the mutex. A lost device is marked and reported but stays registered.
void DeviceManagerPrivate::pollDevicesLeftOpen()
{
    QList<IDevice *> leftOpen;
    {
        QMutexLocker locker(&mutex);
        for (IDevice *device : qAsConst(devices)) {
            if (device != currentDevice && device->isOpen())
                leftOpen << device;
        }
    }
    // Deleted only on this thread, after this.
    for (IDevice *device : qAsConst(leftOpen)) {
        device->updateRealTimeStatus();
        DeviceRealTimeStatus status;
        device->getRealTimeStatus(status);
        if (status.connected && status.errorCode != BusDisconnected)
            continue;
        // Read before the connection is marked lost, so the message describes the output as it was
        // when the link broke.
        const bool mayTransmit = device->outputAccount().mayTransmit();
        const QString label = DeviceManager::listLabel(device);
        qWarning().noquote() << QStringLiteral("DeviceManager: device left open lost; %1; %2")
                                    .arg(describeDevice(device), describeStatus(status));
        device->markConnectionLost();
        DeviceManager::postMessage(
            MessageLevel::Warning, DeviceManager::tr("Device Switch"),
            mayTransmit ? DeviceManager::tr("The connection to %1, left open after a switch, was lost while its RF "
                                            "output was on: it may still transmit, and the program cannot switch it "
                                            "off.")
                              .arg(label)
                        : DeviceManager::tr("The connection to %1, left open after a switch, was lost.").arg(label));
    }
}

// Returns true only for an open, linked device that responds. One that is linked but silent is
// published as not responding and kept when silentIsLost is false, as in the timer's poll; with
// true, as in checkCurrentDevice(), it is treated as lost. Must run on the I/O thread, because it
// talks to the device, stops the timer and calls the worker directly.
bool DeviceManagerPrivate::pollCurrentDevice(bool silentIsLost)
{
    IDevice *device = nullptr;
    quint64 requestId = 0;
    bool firmwareMode = false;
    bool announcedOpen = false;
    {
        QMutexLocker locker(&mutex);
        device = currentDevice;
        // Taken together with the device, so a retry below reports under the request that selected
        // this device. If another switch comes in between, the result no longer matches the
        // counter and is set aside.
        requestId = switchRequestCounter;
        firmwareMode = firmwareUpdateDisconnectMode;
        announcedOpen = capabilitySnapshot.open;
    }
    if (!device)
        return false;
    // Goes along with the pointer to the queued handler. By the time that runs, the device may be
    // deleted and a new object may sit at the same address.
    const Utils::Uuid uuid = device->uuid();
    if (device->isOpen()) {
        device->updateRealTimeStatus();
        DeviceRealTimeStatus status;
        device->getRealTimeStatus(status);
        status.uidStamp = device->deviceInfo().DeviceUID;
        const bool linked = status.connected && status.errorCode != BusDisconnected;
        if (linked) {
            publishResponding(device, status.responding);
            emit owner->deviceRealTimeStatusUpdated(status);
            if (status.responding || !silentIsLost)
                return status.responding;
        }
        qWarning().noquote() << QStringLiteral("DeviceManager: runtime disconnect detected; source=%1; %2; %3")
                                    .arg(linked ? QStringLiteral("not-answering") : QStringLiteral("status-poll"),
                                         describeDevice(device), describeStatus(status));
        // Unregistering signals GUI-thread objects: hand it to this object's thread.
        statusTimer->stop();
        QMetaObject::invokeMethod(
            this, [this, device, uuid] { handleDeviceDisconnected(device, uuid); }, Qt::QueuedConnection);
        return false;
    }
    // In this mode devices are closed on purpose, so a closed one is neither a loss nor to be
    // opened again.
    if (firmwareMode)
        return false;
    // Closed under the poll after it was announced open (lost in a send or a switch step),
    // USB or Ethernet: it ends like any loss. A USB device that never opened is tried again.
    if (announcedOpen || isEthernetDevice(device)) {
        qWarning().noquote() << QStringLiteral("DeviceManager: runtime disconnect detected; source=closed-device; %1")
                                    .arg(describeDevice(device));
        statusUpdatesEnabled = false;
        statusTimer->stop();
        QMetaObject::invokeMethod(
            this, [this, device, uuid] { handleDeviceDisconnected(device, uuid); }, Qt::QueuedConnection);
        return false;
    }
    // Called directly, as this is already the worker's thread. Old and new device are the same and
    // the request id is unchanged, so onDeviceSwitchFinished() takes the result as that of the
    // original switch.
    worker->switchDevice(requestId, device, device, false);
    return false;
}

// Returns false, with nothing done, unless the lost device is still the current one;
// onDevicesDiscovered() then unregisters it itself. Belongs on the GUI thread and must be called
// without the mutex. The loss is signalled before the device is unregistered, so listeners can
// still find it in the list.
bool DeviceManagerPrivate::handleDeviceDisconnected(IDevice *lost, const Utils::Uuid &uuid)
{
    {
        QMutexLocker locker(&mutex);
        // Replaced or dropped meanwhile (a current device is alive, so its uuid can be read).
        if (!currentDevice || currentDevice != lost || lost->uuid() != uuid)
            return false;
    }
    emit owner->currentDeviceLost(lost);
    QString ip;
    if (isEthernetDevice(lost, &ip)) {
        DeviceManager::stopStatusUpdates();
        invokeQueued(worker, "invalidateTxExecution");
        // Devices at the same address go together with the current one. Zero means that no group
        // was found, for example because the port is not one of the two a group is made of; then
        // this device is marked lost and unregistered alone.
        if (DeviceManager::unregisterManualEthGroup(ip, true) == 0) {
            lost->markConnectionLost();
            DeviceManager::unregisterDevice(lost);
        }
        return true;
    }
    // The scanners are started again so that a USB device plugged back in is found. The key kept
    // by unregisterDevice() then makes it the preferred choice.
    DeviceManager::unregisterDevice(lost);
    QList<IDeviceScanner *> toRestart;
    {
        QMutexLocker locker(&mutex);
        toRestart = scanners;
    }
    for (IDeviceScanner *scanner : qAsConst(toRestart)) {
        qWarning("restarting device scanning");
        scanner->start();
    }
    return true;
}

// Called from the waiting thread to make blocked bus calls return. It covers registered devices,
// those awaiting deletion and the one being closed, since at exit a thread may be stuck in a call
// on one of any of these.
void DeviceManagerPrivate::cancelDeviceIo()
{
    QMutexLocker locker(&mutex);
    // A call cut short here is the last the link carries: the output off never comes after it.
    if (exitOffDevice)
        exitOffDevice->switchOutputOffAside();
    if (currentDevice)
        currentDevice->cancelIo();
    for (IDevice *device : qAsConst(devices))
        device->cancelIo();
    for (IDevice *device : qAsConst(pendingDeletion))
        device->cancelIo();
    if (closing)
        closing->cancelIo();
}

// A device is moved between the two lists and closing under the mutex, so it is counted once. The
// sum is good for seeing that something changed, not for how much.
quint64 DeviceManagerPrivate::trafficLocked() const
{
    quint64 sum = closing ? closing->ioTraffic() : 0;
    for (IDevice *device : devices + pendingDeletion)
        sum += device->ioTraffic();
    return sum;
}

// The wait gives up the mutex while it sleeps, so leases can end meanwhile. It is a loop because
// the end of a lease on another device wakes it too. The device must already be out of the list
// and not current, or new leases could keep it going; the calling thread must not hold a lease on
// it itself.
void DeviceManagerPrivate::waitForLeasesLocked(IDevice *device)
{
    deletionAwaitingLeases = device;
    while (leases.value(device) > 0)
        leaseEnded.wait(&mutex);
    deletionAwaitingLeases = nullptr;
}

// The mark is what makes an unregistration happen once: a second call for the same object gets
// false and changes nothing. The caller holds the mutex and clears currentDevice itself if it was
// this device.
bool DeviceManagerPrivate::dropLocked(IDevice *device)
{
    if (!markDeviceDropped(device))
        return false;
    devices.removeOne(device);
    pendingDeletion.append(device);
    return true;
}

void DeviceManagerPrivate::deleteDeviceAsync(IDevice *device, bool invalidateTxExecution)
{
    if (!device)
        return;
    {
        QMutexLocker locker(&mutex);
        // Queued once per object: only the unregistration that marked it queues it.
        if (!pendingDeletion.contains(device))
            return;
    }
    ensureThreadRunning();
    // Queued behind the jobs that may still use the device. If the job is dropped at exit, the
    // device is still in pendingDeletion and closePendingDevices() deals with it.
    QMetaObject::invokeMethod(
        worker,
        [this, device, invalidateTxExecution] {
            {
                QMutexLocker locker(&mutex);
                if (!pendingDeletion.contains(device))
                    return; // freed by the manager's destructor
                // A business's worker may still be in a call on it.
                waitForLeasesLocked(device);
                pendingDeletion.removeOne(device);
                closing = device;
            } // still marked dropped until its destructor has run
            // Already on the worker's thread, so deleteDevice() is called directly;
            // closeAndDelete() runs it after the device is closed and no longer listed as closing.
            closeAndDelete(device, [this, device, invalidateTxExecution] {
                worker->deleteDevice(device, invalidateTxExecution);
            });
        },
        Qt::QueuedConnection);
}

// The hook is called on the thread that destroys the manager, at the start of each step. Steps
// after a wait that gave up are not reached. No lock guards it, so set it before the shutdown
// begins; an empty function turns it off.
void setShutdownStepHook(std::function<void(ShutdownStep step)> hook) { shutdownStepHook() = std::move(hook); }

} // namespace Internal

using Internal::DeviceManagerPrivate;

DeviceManager::DeviceManager(QObject *parent) : DeviceManager(parent, Timing()) {}

// The first manager alone becomes the instance. A second one returns here without creating a
// private object, and its destructor sees that it is not the instance and leaves the first
// untouched.
DeviceManager::DeviceManager(QObject *parent, const Timing &timing) : QObject(parent)
{
    if (g_instance.load())
        return;
    // Queued calls copy their arguments by type name, so these types must be registered, under the
    // names used in the signals and slots, before the first such call.
    qRegisterMetaType<IDevice::Profile>("Core::IDevice::Profile");
    qRegisterMetaType<MessageLevel>("Core::MessageLevel");
    qRegisterMetaType<DeviceRealTimeStatus>("Core::DeviceRealTimeStatus");
    qRegisterMetaType<CurrentDeviceCapabilitySnapshot>("Core::CurrentDeviceCapabilitySnapshot");
    qRegisterMetaType<IDevice *>("Core::IDevice*");
    qRegisterMetaType<QList<IDevice *>>("QList<Core::IDevice*>");
    qRegisterMetaType<QList<ScannedDevice>>("QList<Core::ScannedDevice>");
    qRegisterMetaType<TxApplyJob>("Core::TxApplyJob");
    qRegisterMetaType<TxApplyResult>("Core::TxApplyResult");
    d = new DeviceManagerPrivate(this, timing);
    d->startupAutoSelectSuppressed =
        QCoreApplication::instance()
        && QCoreApplication::instance()->property("Kestrava.SuppressStartupUsbAutoSelect").toBool();
    // Published last, when the private object exists and the suppression flag is set, so another
    // thread cannot find a manager that is half built.
    g_instance = this;
}

DeviceManager::~DeviceManager()
{
    if (g_instance.load() != this)
        return;
    // Has to come before g_instance is cleared, because stopStatusUpdates() finds the private
    // object through it.
    stopStatusUpdates();
    g_instance = nullptr;
    if (d->shutDown()) {
        beginShutdownStep(Internal::ShutdownStep::FreeParts);
        delete d;
        return;
    }
    // A thread still blocked on the instrument keeps what it uses: the process ends anyway.
    d->leaveBehind();
}

DeviceManager *DeviceManager::instance() { return g_instance.load(); }

// The pointer is not kept alive: the device can be unregistered and deleted after the lock is
// released. Code that calls the device from another thread takes leaseCurrentDevice() instead.
IDevice *DeviceManager::currentDevice()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return nullptr;
    QMutexLocker locker(&d->mutex);
    return d->currentDevice;
}

DeviceLease DeviceManager::leaseCurrentDevice()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return DeviceLease();
    QMutexLocker locker(&d->mutex);
    if (!d->currentDevice)
        return DeviceLease();
    // Counted under the same lock that reads the current device, so a deletion cannot slip in
    // between: it either comes first and there is no lease, or it waits for this count to fall to
    // zero.
    ++d->leases[d->currentDevice];
    return DeviceLease(d->currentDevice, d);
}

DeviceLease DeviceManager::leaseDevice(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !device)
        return DeviceLease();
    QMutexLocker locker(&d->mutex);
    // Compared by address without touching the object, so a pointer kept from earlier may be
    // passed in and gives an empty lease if its device has been dropped.
    if (device != d->currentDevice && !d->devices.contains(device))
        return DeviceLease();
    ++d->leases[device];
    return DeviceLease(device, d);
}

namespace {

// Runs `work` on the device I/O thread, then what it returns on the manager's thread
// unless `context` (an object of that thread) is gone by then.
bool runOnIoThread(QObject *context, std::function<std::function<void()>(DeviceManagerPrivate *)> work)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !context)
        return false;
    d->ensureThreadRunning();
    // Checked on the manager's thread only, where the context lives.
    const QPointer<QObject> target(context);
    // True means the job is queued, not that it has run. A job dropped at shutdown calls nothing
    // back, so the caller must not depend on an answer.
    return QMetaObject::invokeMethod(
        d->worker,
        [d, target, work] {
            // An empty function means there is nothing to tell, and the second hop to the
            // manager's thread is left out.
            const std::function<void()> done = work(d);
            if (done) {
                QMetaObject::invokeMethod(
                    d,
                    [target, done] {
                        if (target)
                            done();
                    },
                    Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

} // namespace

// The device is the one current when the job runs, which may differ from the one at the time of
// the call, and there may be none by then. What the call returns runs later on the manager's
// thread, if the context still exists.
bool DeviceManager::callCurrentDevice(QObject *context, DeviceCall call)
{
    return call && runOnIoThread(context, [call](DeviceManagerPrivate *) {
               const DeviceLease device = leaseCurrentDevice();
               return call(device.device());
           }); // the lease ends with the device calls, before anything is signalled
}

// Runs the call on the I/O thread and blocks until it is done. It is refused on the application's
// thread, which would stand still while the job waits behind a switch or an apply. False means the
// call was refused or dropped, true that it has run.
bool DeviceManager::callCurrentDeviceAndWait(const std::function<void(IDevice *device)> &call)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !call)
        return false;
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        qWarning("DeviceManager: a configuration asked to wait on the application's thread; refused");
        return false;
    }
    // On the I/O thread itself the call runs at once: waiting there for a job queued to the same
    // thread would not end.
    if (QThread::currentThread() == d->ioThread) {
        const DeviceLease device = leaseCurrentDevice();
        call(device.device());
        return true;
    }
    d->ensureThreadRunning();
    // Held by the queued job alone: a job dropped unrun breaks the promise, and the wait ends.
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    const bool queued = QMetaObject::invokeMethod(
        d->worker,
        [call, ran = std::move(ran)] {
            {
                // The lease ends with this block, before the waiting thread is let go, so that
                // thread does not go on while the job still holds the device.
                const DeviceLease device = leaseCurrentDevice();
                call(device.device());
            }
            ran->set_value();
        },
        Qt::QueuedConnection);
    if (!queued)
        return false;
    try {
        // Throws if the promise was destroyed without a value, which is the case when the job is
        // dropped at shutdown.
        done.get();
    } catch (const std::future_error &) {
        return false;
    }
    return true;
}

// Gives false when there is no current device or it is not open, as pollCurrentDevice() does. A
// linked device that stays silent is treated as lost by this check, so it is more than a question.
bool DeviceManager::checkCurrentDevice(QObject *context, std::function<void(bool answering)> done)
{
    // The answer is queued behind the loss a silent device has just been handed over as.
    return done && runOnIoThread(context, [done](DeviceManagerPrivate *d) -> std::function<void()> {
               const bool answering = d->pollCurrentDevice(true);
               return [done, answering] { done(answering); };
           });
}

bool DeviceManager::currentDeviceResponding()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return true;
    QMutexLocker locker(&d->mutex);
    return d->respondingLocked();
}

OutputAccount DeviceManager::currentOutputAccount()
{
    const DeviceLease device = leaseCurrentDevice();
    return device ? device->outputAccount() : OutputAccount();
}

// Runs on the pool and so gets through even while the I/O thread is stuck in a call. Unlike
// checkCurrentDevice() it answers true when there is no device or it is closed, and it does not
// unregister a silent one.
bool DeviceManager::checkCurrentDeviceAnswers(QObject *context, int ms, std::function<void(bool answering)> done)
{
    if (!instance() || !context || !done || !QCoreApplication::instance())
        return false;
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return false;
    // Checked on the application's thread only, where the context lives.
    const QPointer<QObject> target(context);
    // Taken on the calling thread, so the device checked is the one current now. The shared
    // pointer lets the job end the lease itself before it tells the answer, rather than when the
    // job object is destroyed.
    auto device = std::make_shared<DeviceLease>(leaseCurrentDevice());
    d->answerChecks.start([device, ms, target, done] {
        const bool answering = !*device || !(*device)->isOpen() || (*device)->answersWithin(ms);
        *device = DeviceLease(); // ended before anything is told
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, done, answering] {
                if (target)
                    done(answering);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool DeviceManager::currentDeviceIsOpen(IDevice *device)
{
    const DeviceLease current = leaseCurrentDevice();
    return current && (!device || current.device() == device) && current->isOpen();
}

// The lease held so far is ended before the other one is taken over. The source is emptied so that
// the count goes down once, and the self test keeps an assignment to itself from ending its own
// lease.
DeviceLease &DeviceLease::operator=(DeviceLease &&other) noexcept
{
    if (this != &other) {
        release();
        m_device = other.m_device;
        m_manager = other.m_manager;
        other.m_device = nullptr;
        other.m_manager = nullptr;
    }
    return *this;
}

// Goes through the manager stored in the lease, not through g_instance, which is already cleared
// while the shutdown waits for leases to end. Emptying the lease makes a second call harmless. An
// entry that reaches zero is erased, so no count is left for the address of a deleted device.
void DeviceLease::release()
{
    if (!m_device || !m_manager)
        return;
    {
        QMutexLocker locker(&m_manager->mutex);
        auto it = m_manager->leases.find(m_device);
        if (it != m_manager->leases.end() && --it.value() <= 0)
            m_manager->leases.erase(it);
        // Under the lock: a waiting destructor may free the manager once it is released.
        m_manager->leaseEnded.wakeAll();
    }
    m_device = nullptr;
    m_manager = nullptr;
}

QList<IDevice *> DeviceManager::allDevices()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return {};
    // Returns a copy of the list, which stays as it is when devices come and go. The pointers in
    // it are not held: take leaseDevice() before using one, as devicesLeftOpen() does.
    QMutexLocker locker(&d->mutex);
    return d->devices;
}

// A scanned device is shown by the first six characters of its name, a manual one by address, port
// and the first six hex digits of its UID. UID 439041101 is 1a2b3c4d in hex and gives [1a2b3c];
// UID 0 gives [0].
QString DeviceManager::listLabel(IDevice *device)
{
    if (!device)
        return QString();
    const DeviceInfo info = device->deviceInfo();
    if (device->managedByScannerSnapshot())
        return device->name().left(6);
    QString ip;
    quint16 port = 0;
    device->ethEndpoint(&ip, &port);
    const QString uid = info.DeviceUID ? QString::number(info.DeviceUID, 16).toLower().left(6) : QStringLiteral("0");
    return tr("%1:%2 [%3]").arg(ip).arg(port).arg(uid);
}

QList<DeviceManager::LeftOpen> DeviceManager::devicesLeftOpen()
{
    QList<LeftOpen> leftOpen;
    for (IDevice *device : allDevices()) {
        // The list is a copy, so a device may have been dropped since. The lease is then empty and
        // the device is passed over; otherwise it cannot be deleted while it is asked.
        const DeviceLease lease = leaseDevice(device);
        if (!lease || lease.device() == currentDevice() || !lease->isOpen())
            continue;
        leftOpen.append({listLabel(lease.device()), lease->outputAccount()});
    }
    return leftOpen;
}

bool DeviceManager::isDropped(IDevice *device)
{
    return device && Internal::isDeviceDropped(device);
}

// Also true for a device already dropped whose destructor has not finished. The pointer is only
// compared, so it may be one that is no longer valid.
bool DeviceManager::ownsDevice(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !device)
        return false;
    QMutexLocker locker(&d->mutex);
    return device == d->currentDevice || d->devices.contains(device) || Internal::isDeviceDropped(device);
}

// True while a deletion is actually blocked on this device, not merely queued. The second test
// covers the short time between the end of the last lease and the waiting thread waking up.
bool DeviceManager::deletionAwaitsLeases(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !device)
        return false;
    QMutexLocker locker(&d->mutex);
    return d->deletionAwaitingLeases == device && d->leases.value(device) > 0;
}

CurrentDeviceCapabilitySnapshot DeviceManager::currentDeviceCapabilities()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d) {
        CurrentDeviceCapabilitySnapshot snapshot;
        snapshot.capabilities.message = QString::fromLatin1(CapabilityMessages::NoDeviceManager);
        return snapshot;
    }
    QMutexLocker locker(&d->mutex);
    return d->capabilitySnapshot;
}

// Adds the device and, when there is no current one, may select it. The manager takes ownership:
// unregistering deletes the object. Registering a device twice leaves one entry.
void DeviceManager::registerDevice(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !device)
        return;
    bool chosen = false;
    bool viaFallback = false;
    {
        QMutexLocker locker(&d->mutex);
        // An object once unregistered is deleted, not taken back. It may be in its
        // destructor already: it is not asked anything.
        if (Internal::isDeviceDropped(device)) {
            qWarning("DeviceManager: refused to register a dropped device");
            return;
        }
        if (!d->devices.contains(device))
            d->devices.append(device);
        // The choice is made over the whole list, and the new device is selected only if it wins.
        // With A and B free and no preference, registering B while A is listed picks A, so nothing
        // happens here.
        if (!d->currentDevice && !d->startupAutoSelectSuppressed
            && d->pickUsbDevice(d->devices, d->preferredUsbKey) == device) {
            chosen = true;
            viaFallback = d->runtimeFallbackPending;
        }
    }
    if (chosen)
        d->selectDevice(device, viaFallback);
}

// After this call the device must not be used without a lease, as its deletion is queued. The
// state is changed under the lock; the session, the snapshot and the signals follow after it,
// because they lock the mutex or run foreign slots.
void DeviceManager::unregisterDevice(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !device)
        return;
    bool wasCurrent = false;
    bool emptyNow = false;
    quint64 key = 0;
    IDevice *current = nullptr;
    {
        QMutexLocker locker(&d->mutex);
        // A device unregistered twice is deleted once, and not asked anything the second time.
        if (!d->dropLocked(device))
            return;
        key = DeviceManagerPrivate::usbKey(device);
        if (device == d->currentDevice) {
            wasCurrent = true;
            // Remembers the lost USB device so that it is preferred when it comes back. The flag
            // next to it sends the following automatic choice through
            // runtimeFallbackSelectionRequested().
            d->preferredUsbKey = device->managedByScannerSnapshot() ? key : 0;
            d->runtimeFallbackPending = true;
            d->currentDevice = nullptr;
            d->clearPendingOpenFailureLocked();
        }
        emptyNow = d->devices.isEmpty();
        current = d->currentDevice;
    }
    if (wasCurrent)
        d->stopDelayedOpenFailedTimer();
    if (key != 0)
        InstanceStateRegistry::removeCurrentSessionOwnedUsbKey(key);
    d->updateSessionState(current);
    if (wasCurrent) {
        d->refreshCapabilitySnapshot(nullptr, false);
        emit d->owner->currentDeviceOpenStateChanged(false);
    }
    if (emptyNow)
        stopStatusUpdates();
    // Deleted on the I/O thread, behind any switch, poll or apply still using it.
    d->deleteDeviceAsync(device, wasCurrent);
}

// Makes the device current at once and queues the opening; null means disconnect. The number
// returned is the request id that onDeviceSwitchFinished() later checks. It is 0 if there is no
// manager or the device was dropped.
quint64 DeviceManager::setCurrentDevice(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return 0;
    IDevice *old = nullptr;
    {
        QMutexLocker locker(&d->mutex);
        if (device && Internal::isDeviceDropped(device)) {
            qWarning("DeviceManager: refused to select a dropped device");
            return 0;
        }
        old = d->currentDevice;
        if (device && !d->devices.contains(device))
            d->devices.append(device);
        // Nothing to switch when the device is current and open, or when none is wanted and none
        // is there; the latest request id is returned. A current device that is closed goes on and
        // is opened again.
        if (device == old && (!device || device->isOpen()))
            return d->switchRequestCounter;
    }
    stopStatusUpdates();
    quint64 requestId = 0;
    {
        QMutexLocker locker(&d->mutex);
        d->currentDevice = device;
        // From here on the result of an earlier switch no longer matches and will be announced as
        // invalidated.
        requestId = ++d->switchRequestCounter;
        d->lastReportedOpenFailureId = 0;
        d->clearPendingOpenFailureLocked();
    }
    d->stopDelayedOpenFailedTimer();
    // Until the worker answers, the new device is shown as closed, even if it was left open by an
    // earlier switch.
    d->refreshCapabilitySnapshot(device, false);
    emit d->owner->currentDeviceOpenStateChanged(false);
    d->ensureThreadRunning();
    // False for a disconnect and for opening the same device again; true only when two different
    // devices are involved and the old one is open.
    const bool keepOldOpen = old && device && old != device && old->isOpen();
    d->queueSwitch(requestId, old, device, keepOldOpen);
    return requestId;
}

// Does not stop the worker: it raises the request id, so a switch in progress ends as invalidated.
// The current device stays the same and polling is not touched.
void DeviceManager::invalidateCurrentDeviceSwitch()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    {
        QMutexLocker locker(&d->mutex);
        ++d->switchRequestCounter;
        d->lastReportedOpenFailureId = 0;
        d->clearPendingOpenFailureLocked();
    }
    d->stopDelayedOpenFailedTimer();
}

// Does for a device that is still current, registered and open what a successful switch would have
// done at its end: claims the key, renews state and snapshot, starts polling and signals open.
// Useful after the switch result itself was invalidated; false means one of the conditions failed
// and nothing was changed.
bool DeviceManager::restoreCurrentDeviceStateAfterAbort(IDevice *device)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !device)
        return false;
    {
        QMutexLocker locker(&d->mutex);
        if (device != d->currentDevice || !d->devices.contains(device) || !device->isOpen())
            return false;
    }
    const quint64 key = DeviceManagerPrivate::usbKey(device);
    if (key != 0)
        InstanceStateRegistry::addCurrentSessionOwnedUsbKey(key);
    d->updateSessionState(device);
    d->refreshCapabilitySnapshot(device, true);
    startStatusUpdates();
    emit d->owner->currentDeviceOpenStateChanged(true);
    return true;
}

void DeviceManager::registerScanner(IDeviceScanner *scanner)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !scanner)
        return;
    {
        QMutexLocker locker(&d->mutex);
        // A second connection would deliver each scan twice, so a scanner already known is
        // ignored. The scanner is kept as a plain pointer and must be unregistered before it is
        // deleted.
        if (d->scanners.contains(scanner))
            return;
        d->scanners.append(scanner);
    }
    // Queued, so the scan is handled on the manager's thread whichever thread the scanner signals
    // from.
    connect(scanner, &IDeviceScanner::devicesDiscovered, d, &DeviceManagerPrivate::onDevicesDiscovered,
            Qt::QueuedConnection);
    qDebug("DeviceScanner registered");
}

void DeviceManager::unregisterScanner(IDeviceScanner *scanner)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !scanner)
        return;
    {
        QMutexLocker locker(&d->mutex);
        if (!d->scanners.removeOne(scanner))
            return;
    }
    disconnect(scanner, &IDeviceScanner::devicesDiscovered, d, &DeviceManagerPrivate::onDevicesDiscovered);
    qDebug("DeviceScanner unregistered");
}

void DeviceManager::registerManualEthDeviceFactory(IManualEthDeviceFactory *factory)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d || !factory)
        return;
    QMutexLocker locker(&d->mutex);
    d->manualEthFactory = factory;
}

void DeviceManager::unregisterManualEthDeviceFactory(IManualEthDeviceFactory *factory)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    QMutexLocker locker(&d->mutex);
    // Cleared only if this factory is still the one registered, so one that leaves late does not
    // remove its successor.
    if (d->manualEthFactory == factory)
        d->manualEthFactory = nullptr;
}

IManualEthDeviceFactory *DeviceManager::manualEthDeviceFactory()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return nullptr;
    QMutexLocker locker(&d->mutex);
    return d->manualEthFactory;
}

// Unregisters the manual devices at one address on either of two ports and returns how many. With
// devices at ports 5000, 5001 and 6000, the current one on 5001 and includeCurrent false, one
// device goes and the result is 1. The current device, if included, goes last.
int DeviceManager::unregisterManualEthGroup(const QString &ip, bool includeCurrent)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    const QString wanted = ip.trimmed();
    if (!d || wanted.isEmpty())
        return 0;
    QList<IDevice *> group;
    {
        QMutexLocker locker(&d->mutex);
        bool currentInGroup = false;
        for (IDevice *device : qAsConst(d->devices)) {
            QString deviceIp;
            quint16 port = 0;
            if (!isEthernetDevice(device, &deviceIp, &port) || (port != 5000 && port != 5001)
                || deviceIp.trimmed() != wanted)
                continue;
            if (device == d->currentDevice)
                currentInGroup = true;
            else
                group.append(device);
        }
        if (currentInGroup && includeCurrent)
            group.append(d->currentDevice);
    }
    if (group.isEmpty())
        return 0;
    qWarning().noquote() << QStringLiteral("DeviceManager: unregistering manual ETH group; ip=%1; includeCurrent=%2; "
                                           "count=%3")
                                .arg(wanted, QLatin1String(includeCurrent ? "yes" : "no"))
                                .arg(group.size());
    // All are marked before the first is unregistered, because that queues its closing on the I/O
    // thread, which may begin while this loop still runs.
    for (IDevice *device : qAsConst(group))
        device->markConnectionLost();
    for (IDevice *device : qAsConst(group))
        unregisterDevice(device);
    return group.size();
}

void DeviceManager::setFirmwareUpdateDisconnectMode(bool on)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    QList<IDeviceScanner *> scanners;
    {
        QMutexLocker locker(&d->mutex);
        // Setting the same value again does not stop or start the scanners a second time. They are
        // called from a copy of the list after the lock is released, so a scanner may call back
        // into the manager.
        if (d->firmwareUpdateDisconnectMode == on)
            return;
        d->firmwareUpdateDisconnectMode = on;
        scanners = d->scanners;
    }
    for (IDeviceScanner *scanner : qAsConst(scanners)) {
        if (on)
            scanner->stop();
        else
            scanner->start();
    }
}

bool DeviceManager::firmwareUpdateDisconnectMode()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return false;
    QMutexLocker locker(&d->mutex);
    return d->firmwareUpdateDisconnectMode;
}

// Works like a disconnect for several devices at once, but they stay registered and are not
// deleted here. The current device is closed as well, even if the caller did not list it, and then
// comes first. The mode that stops the scanners is set separately.
void DeviceManager::disconnectDevicesForFirmwareUpdate(const QList<IDevice *> &devices)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    QList<IDevice *> toClose = devices;
    IDevice *oldCurrent = nullptr;
    quint64 requestId = 0;
    {
        QMutexLocker locker(&d->mutex);
        oldCurrent = d->currentDevice;
        if (oldCurrent && !toClose.contains(oldCurrent))
            toClose.prepend(oldCurrent);
        d->currentDevice = nullptr;
        requestId = ++d->switchRequestCounter;
        d->lastReportedOpenFailureId = 0;
        d->clearPendingOpenFailureLocked();
    }
    d->stopDelayedOpenFailedTimer();
    stopStatusUpdates();
    d->refreshCapabilitySnapshot(nullptr, false);
    emit d->owner->currentDeviceOpenStateChanged(false);
    d->ensureThreadRunning();
    QMetaObject::invokeMethod(d->worker, "closeDevicesForFirmwareUpdate", Qt::QueuedConnection,
                              Q_ARG(qulonglong, requestId), Q_ARG(Core::IDevice *, oldCurrent),
                              Q_ARG(QList<Core::IDevice *>, toClose));
}

void DeviceManager::setStartupAutoSelectSuppressed(bool suppressed, bool selectNow)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    IDevice *chosen = nullptr;
    bool viaFallback = false;
    {
        QMutexLocker locker(&d->mutex);
        if (d->startupAutoSelectSuppressed == suppressed)
            return;
        d->startupAutoSelectSuppressed = suppressed;
        // With selectNow a device registered during the suppression is chosen here. Without it
        // nothing is selected until the next registration or scan.
        if (!suppressed && selectNow && !d->currentDevice) {
            chosen = d->pickUsbDevice(d->devices, d->preferredUsbKey);
            viaFallback = d->runtimeFallbackPending;
        }
    }
    if (chosen)
        d->selectDevice(chosen, viaFallback);
}

bool DeviceManager::waitWhileInstrumentAnswers(const std::function<bool(int)> &finished)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d) {
        // Without a manager there are no devices to watch or cut short, so this waits without a
        // limit. The function passed in must itself wait for up to the time given, or the loop
        // would spin.
        while (!finished(100)) {
        }
        return true;
    }
    return d->waitWhileDevicesMove(finished);
}

// Queues the output off as the first act of the exit and has the session writes wait for it for a
// limited time. waitForExitOff() and exitOffOutcome() then read the shared future set here.
void DeviceManager::switchOutputOffAtExit(bool outputMayBeOn)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    IDevice *device = nullptr;
    auto sent = std::make_shared<std::promise<bool>>();
    {
        QMutexLocker locker(&d->mutex);
        // Whether or not it may be on: nothing queued before Yes turns it on after it.
        if (d->currentDevice)
            d->currentDevice->makeWayForOff(true);
        // Set anew on each call, so a later call with false takes back what was owed. A repeated
        // call with true finds the future already valid and does not queue a second off.
        d->exitOffDevice = outputMayBeOn ? d->currentDevice : nullptr;
        device = d->exitOffDevice;
        if (!device || d->exitOffSent.valid())
            return;
        // Stored before the job is queued and under the lock, so a thread asking for the outcome
        // sees it as pending rather than as not requested.
        d->exitOffSent = sent->get_future().share();
    }
    // Ahead of the session's files and the plugins' end, which would otherwise keep the
    // instrument transmitting while a slow disk syncs. A job dropped unrun breaks the
    // promise, which ends the waits as well.
    d->ensureThreadRunning();
    QMetaObject::invokeMethod(
        d->worker,
        [device, sent, late = d->exitOffTakenLate] {
            const DeviceLease lease = leaseDevice(device);
            // The instrument may confirm after the job has given its result. The flag is shared,
            // so it outlives the job, and once true it stays true.
            if (lease)
                lease->setLateOutputOffAnswer([late](bool taken) { *late = *late || taken; });
            sent->set_value(lease && lease->switchOutputOff());
        },
        Qt::QueuedConnection);
    // A process killed while it writes its files has switched the output off.
    Internal::queueSessionWrite([off = d->exitOffSent] { off.wait_for(std::chrono::milliseconds(ExitOffGateMs)); });
}

void DeviceManager::makeWayForOff()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    QMutexLocker locker(&d->mutex);
    if (d->currentDevice)
        d->currentDevice->makeWayForOff(false);
}

quint64 DeviceManager::offGeneration()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return 0;
    QMutexLocker locker(&d->mutex);
    return d->currentDevice ? d->currentDevice->offGeneration() : 0;
}

// The exit's off as queued; not valid before the exit.
static std::shared_future<bool> exitOffQueued(DeviceManagerPrivate *d)
{
    QMutexLocker locker(&d->mutex);
    return d->exitOffSent;
}

// True means the waiting is over, or that there was nothing to wait for, not that the output is
// off: that is what exitOffOutcome() tells. False means the wait gave up on the instrument.
bool DeviceManager::waitForExitOff()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return true;
    const std::shared_future<bool> sent = exitOffQueued(d);
    if (!sent.valid())
        return true;
    const bool ended = d->waitWhileDevicesMove([&sent](int ms) {
        return sent.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
    });
    // exchange() returns the old value, so the warning is written once however many callers wait.
    // An off still pending after the wait gave up counts as missed too.
    if (exitOffOutcome() != ExitOff::Taken && !d->exitOffMissTold.exchange(true))
        qWarning("DeviceManager: the instrument did not switch its RF output off at exit; it may still transmit");
    return ended;
}

DeviceManager::ExitOff DeviceManager::exitOffOutcome()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return ExitOff::None;
    const std::shared_future<bool> sent = exitOffQueued(d);
    if (!sent.valid())
        return ExitOff::None;
    // Asked first because a late confirmation outweighs the result of the job: if that was false
    // and the instrument answered afterwards, the outcome is Taken.
    if (*d->exitOffTakenLate)
        return ExitOff::Taken;
    if (sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return ExitOff::Pending;
    try {
        return sent.get() ? ExitOff::Taken : ExitOff::NotTaken;
    } catch (const std::future_error &) { // its job dropped unrun
        return ExitOff::NotTaken;
    }
}

// May be called from the I/O thread: the signal is emitted later on the manager's thread. Without
// a manager the message is dropped.
void DeviceManager::postMessage(MessageLevel level, const QString &title, const QString &message)
{
    DeviceManager *manager = g_instance.load();
    if (!manager)
        return;
    QMetaObject::invokeMethod(manager, "systemMessage", Qt::QueuedConnection, Q_ARG(Core::MessageLevel, level),
                              Q_ARG(QString, title), Q_ARG(QString, message));
}

void DeviceManager::startStatusUpdates()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    // Set before the timer is started, so that its first tick is not thrown away by
    // onStatusUpdateTimeout().
    d->statusUpdatesEnabled = true;
    d->ensureThreadRunning();
    invokeQueued(d->statusTimer, "start");
}

// Does not wait for a poll in progress, but no new one begins once the flag is cleared. A thread
// that is not running needs no stop, since the timer was stopped when it finished. On the I/O
// thread the timer is stopped directly, elsewhere by a queued call.
void DeviceManager::stopStatusUpdates()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    d->statusUpdatesEnabled = false;
    if (!d->ioThread->isRunning())
        return;
    if (QThread::currentThread() == d->ioThread)
        d->statusTimer->stop();
    else
        invokeQueued(d->statusTimer, "stop");
}

void DeviceManager::invalidateTxExecution()
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    d->ensureThreadRunning();
    QMetaObject::invokeMethod(d->worker, "invalidateTxExecution", Qt::QueuedConnection);
}

void DeviceManager::declareCurrentDeviceLost(quint64 deviceUid)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return;
    IDevice *device = nullptr;
    {
        QMutexLocker locker(&d->mutex);
        device = d->currentDevice;
    }
    // The UID guards against a late report: if another device has become current meanwhile,
    // nothing happens. Call this on the manager's thread, as the loss is handled directly, and
    // that unregisters the device and signals GUI objects.
    if (!device || device->deviceInfo().DeviceUID != deviceUid)
        return;
    qWarning().noquote() << QStringLiteral("DeviceManager: runtime disconnect detected; source=link-lost; %1")
                                .arg(DeviceManagerPrivate::describeDevice(device));
    stopStatusUpdates();
    d->handleDeviceDisconnected(device, device->uuid());
}

// True means queued. The job runs behind the switches and applies already waiting, and its result
// comes with txApplyFinished().
bool DeviceManager::submitTxApply(const TxApplyJob &job)
{
    DeviceManagerPrivate *d = DeviceManagerPrivate::instance();
    if (!d)
        return false;
    d->ensureThreadRunning();
    return QMetaObject::invokeMethod(d->worker, "executeTxApply", Qt::QueuedConnection, Q_ARG(Core::TxApplyJob, job));
}

} // namespace Core
