/*
 * Moves the application from one instrument to another and keeps the settings of each in a JSON
 * file of its own. A request may pass through three stages: a ping of an ETH device, a save of the
 * device being left, and the switch itself, whose end arrives as a DeviceManager signal and leads
 * to a restore of the target's settings or a rollback to the source. Pings run on a thread of
 * their own and queued saves on the session writer's; both post their outcomes back to the GUI
 * thread. Serial numbers and the request id let outcomes of an abandoned stage fall away. Across a
 * wait a device is remembered by its uuid and looked up again, as its object may be gone by then.
 */
#include "deviceruntimeprofilecoordinator.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../shell/mainwindow.h"
#include "../shell/mainwindowsettingscontroller.h"
#include "commondeviceprofile.h"
#include "devicemanager.h"
#include "idevice.h"
#include "sessionwriter.h"

#include <utils/fileutils.h>
#include <utils/process.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <optional>
#include <utility>

namespace Core {
namespace Internal {

// Held by shared pointer by the coordinator and by each queued write, so a write that runs after
// the coordinator is gone still finds the mutex and the table.
struct DeviceRuntimeProfileCoordinator::PendingProfiles
{
    QMutex mutex;
    // Raised for each queued save, so a finished write can tell whether the table entry for its
    // path is still its own or belongs to a newer save.
    quint64 serial = 0;
    // By path: the latest profile queued and its serial.
    QHash<QString, std::pair<quint64, QJsonObject>> profiles;
    // Where the session writer posts an outcome the GUI thread waits for; null once the
    // coordinator is going (cleared under the mutex, so nothing is posted to it after).
    DeviceRuntimeProfileCoordinator *receiver = nullptr;
};

namespace {

// From the session writer's thread.
void postSaveFailure(bool saved, const QString &error)
{
    // For saves that nobody waits for: a success stays silent, and a failure goes through
    // postMessage, which may be called from any thread.
    if (!saved)
        DeviceManager::postMessage(MessageLevel::Warning,
                                   DeviceRuntimeProfileCoordinator::tr("Device Profile Save Failed"), error);
}

// The time a ping may take before it counts as failed, unless setPingGuardInterval sets another.
constexpr int kPingGuardMs = 2000;
const char kRestoreTitle[] = "Device Profile Restore";

// Pads with zeros to at least the given digits: 0x1A2B with 8 gives "00001a2b". A longer value is
// not cut.
QString lowerHex(quint64 value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Compares addresses only and never follows the pointer, so it may be asked about a device object
// that could be deleted already.
bool isRegistered(IDevice *device)
{
    return device && DeviceManager::allDevices().contains(device);
}

// Turns a uuid kept across a wait back into an object. Null means the device left the list
// meanwhile, and each caller has to expect that.
IDevice *registeredDevice(const QString &uuid)
{
    const QList<IDevice *> devices = DeviceManager::allDevices();
    for (IDevice *device : devices) {
        if (device->uuid().toString() == uuid)
            return device;
    }
    return nullptr;
}

// The device must not be null. The outputs are optional and are written even when the result is
// false, so callers go by the result before they use them.
bool hasEthEndpoint(IDevice *device, QString *ip = nullptr, quint16 *port = nullptr)
{
    QString address;
    quint16 number = 0;
    const bool has = device->ethEndpoint(&address, &number);
    if (ip)
        *ip = address;
    if (port)
        *port = number;
    return has;
}

// The profile belongs to the device when its context names the device's UIDs.
bool matchesDevice(const QJsonObject &profile, const RuntimeProfileDeviceContext &context)
{
    const QJsonObject stored = profile.value(QStringLiteral("deviceContext")).toObject();
    if (stored.isEmpty())
        return false;
    // Both UIDs are hex text, so "1a" reads as 26. A missing or malformed one fails its conversion
    // flag, which keeps it from passing as a match for a UID part that is 0.
    bool highOk = false;
    bool lowOk = false;
    const quint64 high = stored.value(QStringLiteral("uidHigh")).toString().toULongLong(&highOk, 16);
    const quint64 low = stored.value(QStringLiteral("uidLow")).toString().toULongLong(&lowOk, 16);
    return highOk && lowOk && high == context.uidHigh && low == context.uidLow;
}

QString orUnknown(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

void postRestoreMessage(const QString &text)
{
    DeviceManager::postMessage(MessageLevel::Warning, DeviceRuntimeProfileCoordinator::tr(kRestoreTitle), text);
}

// Who an instrument is across its device objects: a reconnect makes a new one.
QString lossKey(IDevice *device)
{
    // The profile path serves as the key because it is built from the UIDs alone. A device without
    // them is known by its endpoint, and one with neither gets an empty key, which
    // onCurrentDeviceLost does not record.
    const QString path = DeviceRuntimeProfileCoordinator::profilePath(device);
    if (!path.isEmpty())
        return path;
    QString ip;
    quint16 port = 0;
    return hasEthEndpoint(device, &ip, &port) ? QStringLiteral("%1:%2").arg(ip).arg(port) : QString();
}

// False means that no copy exists. Callers then must not write over the file, since it is the only
// place its contents are kept.
bool keepProfileCopy(const QString &path, const QString &suffix)
{
    const QString copy = Utils::FileUtils::keepCopy(path, suffix);
    if (copy.isEmpty()) {
        qWarning().noquote() << QStringLiteral("DeviceProfile: unable to keep a copy of %1").arg(path);
        return false;
    }
    qWarning().noquote() << QStringLiteral("DeviceProfile: previous file kept as %1").arg(copy);
    return true;
}

} // namespace

DeviceRuntimeProfileCoordinator::DeviceRuntimeProfileCoordinator(MainWindow *mainWindow,
                                                                 MainWindowSettingsController *settingsController,
                                                                 QObject *parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_settingsController(settingsController)
    , m_pingThread(new QThread(this))
    , m_pingContext(new QObject)
    , m_pingGuardTimer(new QTimer(this))
    , m_pendingProfiles(std::make_shared<PendingProfiles>())
{
    m_pendingProfiles->receiver = this;
    // These connections are made only here, so the manager has to exist before the coordinator is
    // built; the end of a switch is learned from no other source.
    if (DeviceManager *manager = DeviceManager::instance()) {
        connect(manager, &DeviceManager::deviceSwitchFinished, this,
                &DeviceRuntimeProfileCoordinator::onDeviceSwitchFinished);
        connect(manager, &DeviceManager::deviceSwitchInvalidated, this,
                &DeviceRuntimeProfileCoordinator::onDeviceSwitchInvalidated);
        connect(manager, &DeviceManager::runtimeFallbackSelectionRequested, this,
                &DeviceRuntimeProfileCoordinator::onRuntimeFallbackSelectionRequested);
        connect(manager, &DeviceManager::currentDeviceLost, this, &DeviceRuntimeProfileCoordinator::onCurrentDeviceLost);
        // Before the switch's end restores a profile: its switches are taken as they are.
        connect(manager, &DeviceManager::currentDeviceOpenStateChanged, this, [](bool isOpen) {
            // Only an opening lifts the hold that onCurrentDeviceLost set. A closed state leaves
            // it in place, so the switches stay off between the loss and the next open instrument.
            if (isOpen)
                CommonDeviceProfile::holdOutputOff(false);
        });
    }
    m_pingThread->setObjectName(QStringLiteral("EthPing"));
    // The context has no parent because Qt does not move an object with a parent to another
    // thread. Jobs invoked on it run in the ping thread.
    m_pingContext->moveToThread(m_pingThread);
    // Deleted in its thread as it ends: a ping still running is killed and reaped there.
    connect(m_pingThread, &QThread::finished, m_pingContext, &QObject::deleteLater);
    m_pingThread->start();
    m_pingGuardTimer->setSingleShot(true);
    m_pingGuardTimer->setInterval(kPingGuardMs);
    connect(m_pingGuardTimer, &QTimer::timeout, this, [this] {
        if (!m_pingInProgress)
            return;
        // Stopped before the failure is handled: this raises the serial, so the end of the killed
        // process is not taken for a second result of the same ping.
        stopPingProcess();
        handlePingResult(false, QStringLiteral("timeout"));
    });
}

DeviceRuntimeProfileCoordinator::~DeviceRuntimeProfileCoordinator()
{
    {
        // saveThen's callback posts while it holds this mutex. Once the lock is gained here, its
        // event is either already queued, and is removed together with this object, or the
        // callback will find null and post nothing.
        QMutexLocker locker(&m_pendingProfiles->mutex);
        m_pendingProfiles->receiver = nullptr;
    }
    // The ping's outcome posted meanwhile dies with the coordinator.
    m_pingThread->quit();
    // Ping jobs use `this` from their own thread, so that thread has to be finished before any
    // member is destroyed.
    m_pingThread->wait();
}

void DeviceRuntimeProfileCoordinator::setPingGuardInterval(int ms)
{
    // Qt restarts a running timer when its interval is set, so a ping under way gets the whole new
    // time from this call on.
    m_pingGuardTimer->setInterval(ms);
}

RuntimeProfileDeviceContext DeviceRuntimeProfileCoordinator::deviceContext(IDevice *device)
{
    // A null device yields the default context. The high part comes from DeviceUID32 and the low
    // part from DeviceUID; profilePath and matchesDevice rely on this same order.
    RuntimeProfileDeviceContext context;
    if (!device)
        return context;
    const DeviceInfo info = device->deviceInfo();
    context.uidHigh = info.DeviceUID32;
    context.uidLow = info.DeviceUID;
    context.transport = info.PhysicalInterface.trimmed().toUpper();
    const bool eth = hasEthEndpoint(device, &context.ip, &context.port);
    // A device that names no interface is classed by its endpoint: ETH when it has one, otherwise
    // USB.
    if (context.transport.isEmpty())
        context.transport = eth ? QStringLiteral("ETH") : QStringLiteral("USB");
    return context;
}

QString DeviceRuntimeProfileCoordinator::profilePath(IDevice *device)
{
    // The name depends on the UIDs alone: high 0x1F and low 0xABC give
    // q7_0000001f_0000000000000abc.json. The transport and address play no part, so an instrument
    // that reports the same UIDs over USB and ETH shares one file. An empty result means the
    // device keeps no file.
    const RuntimeProfileDeviceContext context = deviceContext(device);
    if (context.isEmpty())
        return {};
    return Utils::FileUtils::configurationPath(QStringLiteral("device_profiles/q7_%1_%2.json")
                                                   .arg(lowerHex(context.uidHigh, 8), lowerHex(context.uidLow, 16)));
}

// True means the request was accepted, not that the device is in use; the outcome follows by
// signal. A device without UIDs is accepted only when it is a manual one with an ETH endpoint.
// Null is refused, so this is no way to disconnect.
bool DeviceRuntimeProfileCoordinator::requestSwitch(IDevice *device, QString *errorText)
{
    // A dropped device is on its way out (perhaps in its destructor): it is not asked anything.
    const bool acceptable = device && !DeviceManager::isDropped(device)
                            && (!deviceContext(device).isEmpty()
                                || (!device->managedByScannerSnapshot() && hasEthEndpoint(device)));
    if (!acceptable) {
        if (errorText)
            *errorText = tr("The selected device UID is unavailable.");
        return false;
    }
    // One request at a time: the ping, save and switch members hold the state of a single request,
    // and a second one would overwrite it.
    if (isBusy()) {
        if (errorText)
            *errorText = tr("A device switch is already in progress.");
        return false;
    }
    // Only a manual ETH device left open beside the current one is pinged, as its open state dates
    // from an earlier use. A closed one goes straight on, since opening it will show whether it
    // answers.
    if (device != DeviceManager::currentDevice() && device->isOpen() && !device->managedByScannerSnapshot()
        && hasEthEndpoint(device)) {
        startEthPing(device);
        return true;
    }
    return beginSwitch(device, errorText);
}

void DeviceRuntimeProfileCoordinator::startEthPing(IDevice *device)
{
    QString address;
    quint16 port = 0;
    hasEthEndpoint(device, &address, &port);
    m_pingTargetUid = device->uuid().toString();
    m_pingAddress = address.trimmed();
    m_pingPort = port;
    m_pingInProgress = true;
    qWarning().noquote() << QStringLiteral("DeviceProfile: ETH ping started; target=%1; endpoint=%2:%3")
                                .arg(m_pingTargetUid, m_pingAddress)
                                .arg(m_pingPort);
    emit switchProgressChanged(true);
    // The job carries this number. A later ping or stopPingProcess raises the member, and a report
    // that carries the old number is then dropped.
    const quint64 serial = ++m_pingSerial;
    QObject *context = m_pingContext;
    QMetaObject::invokeMethod(
        context,
        [this, context, serial, address = m_pingAddress] {
            // The outcome reaches the GUI thread queued; the coordinator outlives this thread.
            const auto report = [this, serial](bool success, const QString &detail) {
                QMetaObject::invokeMethod(
                    this,
                    [this, serial, success, detail] {
                        // Checked on the GUI thread, where both members change: the number rejects
                        // a stopped or older ping, the flag one whose result was already handled.
                        if (serial == m_pingSerial && m_pingInProgress)
                            handlePingResult(success, detail);
                    },
                    Qt::QueuedConnection);
            };
            // As a child of the context the process can be found by stopPingProcess, and it is
            // destroyed with the context when the thread ends.
            auto *process = new QProcess(context);
            connect(process, &QProcess::errorOccurred, context, [process, report](QProcess::ProcessError error) {
                // A process that could not start never emits finished, so this is its only report.
                // One that crashes or is killed still ends in finished; reporting it here too
                // would give two results for one ping.
                if (error != QProcess::FailedToStart)
                    return;
                report(false, process->errorString());
                process->deleteLater();
            });
            connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), context,
                    [process, report](int exitCode, QProcess::ExitStatus exitStatus) {
                        report(exitStatus == QProcess::NormalExit && exitCode == 0,
                               QStringLiteral("exitCode=%1; exitStatus=%2").arg(exitCode).arg(int(exitStatus)));
                        process->deleteLater();
                    });
            const Utils::ProgramCall ping = Utils::reachabilityCheck(address);
            process->start(ping.program, ping.arguments);
        },
        Qt::QueuedConnection);
    // The time runs from the queueing of the job, so a wait for the ping thread counts towards the
    // limit as well.
    m_pingGuardTimer->start();
}

void DeviceRuntimeProfileCoordinator::stopPingProcess()
{
    // Raised at once on the calling thread, while the kill happens later on the other one.
    // Whatever the process reports in between already carries an outdated number.
    ++m_pingSerial;
    QObject *context = m_pingContext;
    QMetaObject::invokeMethod(
        context,
        [context] {
            // A QProcess may be used only from its own thread, hence the queued job. It runs
            // behind the job that starts the ping, so a ping requested just before is found and
            // killed too.
            for (QProcess *process : context->findChildren<QProcess *>())
                process->kill();
        },
        Qt::QueuedConnection);
}

void DeviceRuntimeProfileCoordinator::clearPingState()
{
    // Neither stops the timer nor raises the serial; a caller that gives up a running ping has to
    // do both itself.
    m_pingInProgress = false;
    m_pingTargetUid.clear();
    m_pingAddress.clear();
    m_pingPort = 0;
}

void DeviceRuntimeProfileCoordinator::handlePingResult(bool success, const QString &detail)
{
    m_pingGuardTimer->stop();
    // Copied because clearPingState empties the members, while the messages and the unregistration
    // below still need the values.
    const QString uid = m_pingTargetUid;
    const QString address = m_pingAddress;
    const quint16 port = m_pingPort;
    // The device may have left the list during the ping. Without it there is nothing to switch to,
    // so even a good answer takes the failure branch.
    IDevice *device = registeredDevice(uid);

    if (success && device) {
        qWarning().noquote()
            << QStringLiteral("DeviceProfile: ETH ping succeeded; target=%1; endpoint=%2:%3; continuing switch")
                   .arg(uid, address)
                   .arg(port);
        QString reason;
        // Begun while m_pingInProgress is still set: beginSwitch and startSwitch see by it that
        // the progress was already announced and do not announce it twice. The state is therefore
        // cleared only afterwards.
        const bool began = beginSwitch(device, &reason);
        clearPingState();
        if (!began) {
            qWarning().noquote() << QStringLiteral("DeviceProfile: ETH ping succeeded but switch preparation failed; "
                                                   "target=%1; endpoint=%2:%3; reason=%4")
                                        .arg(uid, address)
                                        .arg(port)
                                        .arg(orUnknown(reason));
            emit switchProgressChanged(false);
            emit switchPreflightFailed(device, reason.isEmpty() ? tr("Unable to prepare the ETH device switch.")
                                                                : reason);
        } else if (!isBusy()) {
            // Accepted with nothing left to run, as when the target is by now the current, open
            // and tracked device. No later stage will end the progress the ping announced, so it
            // ends here.
            emit switchProgressChanged(false);
        }
        return;
    }

    clearPingState();
    const QString message = tr("The remote ETH IP address %1 is unreachable.").arg(address);
    qWarning().noquote() << QStringLiteral("DeviceProfile: ETH ping failed; target=%1; endpoint=%2:%3; reason=%4")
                                .arg(uid, address)
                                .arg(port)
                                .arg(orUnknown(detail));
    // Sent before the address's devices are unregistered, so a directly connected receiver gets a
    // device that is still on the list, or null when it was gone already.
    emit switchPreflightFailed(device, message);
    DeviceManager::unregisterManualEthGroup(address, false);
    emit switchProgressChanged(false);
}

bool DeviceRuntimeProfileCoordinator::beginSwitch(IDevice *device, QString *errorText)
{
    IDevice *toSave = nullptr;
    {
        // Held while the devices are looked at, not across the save or the switch.
        const DeviceLease lease = DeviceManager::leaseCurrentDevice();
        IDevice *current = lease.device();
        if (device && device == current && device->isOpen()) {
            // Already in use and tracked: success without a save and without a signal. If it is
            // open but not yet tracked, it is only saved and then tracked, with no switch.
            if (device == m_trackedDevice)
                return true;
            toSave = device;
        } else {
            // Nothing is tracked any more once the device left the list. This comes before the
            // comparison with the current device, so an old address is not matched against it.
            if (m_trackedDevice && !isRegistered(m_trackedDevice))
                m_trackedDevice = nullptr;
            // The device being left is saved when it is the tracked one, or when nothing is
            // tracked and it is open and has UIDs. With A tracked and B current, neither case
            // holds and the switch starts without a save.
            if ((!m_trackedDevice && current && current->isOpen() && !deviceContext(current).isEmpty())
                || (m_trackedDevice && m_trackedDevice == current))
                toSave = current;
        }
    }
    if (!toSave)
        return startSwitch(device, errorText, false);

    // The disk is waited for off the GUI thread; a save that fails keeps the device in use.
    m_savingBeforeSwitch = true;
    if (!m_pingInProgress)
        emit switchProgressChanged(true);
    const bool stays = device == toSave;
    // By uuid: either may be gone by then. The target need not be registered yet.
    saveThen(toSave, [this, stays, saved = toSave->uuid().toString(),
                      target = device->uuid()](bool ok, const QString &error) {
        m_savingBeforeSwitch = false;
        IDevice *targetDevice = IDevice::find(target);
        if (!ok) {
            emit switchProgressChanged(false);
            emit switchPreflightFailed(targetDevice, error);
            return;
        }
        // Tracking starts before startSwitch runs, which then sees it as started. After a first
        // switch away from a saved device the target therefore gets its own profile instead of
        // taking over the controls as they are.
        if (IDevice *savedDevice = registeredDevice(saved)) {
            m_trackedDevice = savedDevice;
            m_profileTrackingStarted = true;
        }
        if (stays) {
            emit switchProgressChanged(false);
            return;
        }
        QString reason;
        if (!targetDevice) {
            emit switchProgressChanged(false);
            reason = tr("The selected device UID is unavailable.");
        } else if (startSwitch(targetDevice, &reason, true)) {
            return;
        }
        // A refused startSwitch has already ended the progress through finishSwitch, so only the
        // reason is still to be told.
        emit switchPreflightFailed(targetDevice, reason);
    });
    // The caller hears only that the save is under way; whatever goes wrong from here on arrives
    // as switchPreflightFailed or switchFailed.
    return true;
}

bool DeviceRuntimeProfileCoordinator::startSwitch(IDevice *device, QString *errorText, bool progressShown)
{
    // The source, target and flags are set before setCurrentDevice is called, because the handlers
    // of its outcome compare against them.
    m_sourceDevice = DeviceManager::currentDevice();
    m_targetDevice = device;
    // Until a device has been tracked, the controls' present state is taken as the target's:
    // onDeviceSwitchFinished skips the restore and saves what they show.
    m_adoptCurrentState = !m_profileTrackingStarted;
    m_rollingBack = false;
    m_switchInProgress = true;
    if (!m_pingInProgress && !progressShown)
        emit switchProgressChanged(true);
    // Paired with endPipelineUpdateSuspension in finishSwitch. A path that ends the switch has to
    // go through there, or the updates stay suspended.
    if (m_mainWindow)
        m_mainWindow->beginPipelineUpdateSuspension();
    // Stopped while the old device is still the current one. finishSwitch does not start it again.
    if (IBusiness *active = BusinessManager::activedBusiness())
        active->setActive(false);
    m_switchRequestId = DeviceManager::setCurrentDevice(device);
    if (device && m_switchRequestId == 0) {
        // Dropped since it was checked: no switch started, so none will end.
        finishSwitch(false);
        if (errorText)
            *errorText = tr("The selected device UID is unavailable.");
        return false;
    }
    return true;
}

void DeviceRuntimeProfileCoordinator::finishSwitch(bool refresh)
{
    // The state is cleared before the signal goes out, so a receiver that reacts at once finds no
    // switch in progress. `refresh` is true only where a device was opened.
    m_switchInProgress = false;
    m_sourceDevice = nullptr;
    m_targetDevice = nullptr;
    m_switchRequestId = 0;
    m_adoptCurrentState = false;
    m_rollingBack = false;
    if (m_mainWindow)
        m_mainWindow->endPipelineUpdateSuspension(refresh);
    emit switchProgressChanged(false);
}

void DeviceRuntimeProfileCoordinator::onDeviceSwitchFinished(IDevice *device, bool opened, const QString &errorMessage)
{
    // Switches started elsewhere, or for a target given up since, are not handled here. While a
    // rollback waits for its timer the target is null, so a late end of the failed device does not
    // match.
    if (!m_switchInProgress || device != m_targetDevice)
        return;

    if (m_rollingBack) {
        // A rollback restores the source with its output settings as stored. A failed restore is
        // only told: no defaults are loaded and no file is written.
        if (opened && device == m_sourceDevice) {
            if (!restoreDeviceProfile(device, false))
                postRestoreMessage(tr("Unable to restore the source device profile after switch rollback."));
            CommonDeviceProfile::applyGnssSettingsToCurrentDevice();
        }
        finishSwitch(opened);
        return;
    }

    if (opened) {
        // Back after a loss: nobody asked it to transmit, so it does not until the user says so.
        const bool returned = m_lostDevices.remove(lossKey(device));
        // When the state is adopted, the file is not even read. Otherwise `returned` decides
        // whether the profile is restored with its output switched off.
        const bool restored = m_adoptCurrentState || restoreDeviceProfile(device, returned);
        if (!restored) {
            postRestoreMessage(tr("Unable to restore the selected device profile. Factory defaults will be used."));
            if (m_settingsController)
                m_settingsController->restoreDeviceRuntimeProfile(QJsonObject{{QStringLiteral("formatVersion"), 4}},
                                                                  false);
        } else if (returned) {
            DeviceManager::postMessage(MessageLevel::Info, tr("Device Reconnected"),
                                       tr("Instrument reconnected: settings restored, RF output is off."));
        }
        CommonDeviceProfile::applyGnssSettingsToCurrentDevice();
        m_trackedDevice = device;
        m_profileTrackingStarted = true;
        // Saved after the restore, so the file takes on what the controls now hold, defaults
        // included. The write is queued, and its failure does not undo the switch.
        saveDeviceProfile(device, nullptr, postSaveFailure);
        finishSwitch(true);
        return;
    }

    emit switchFailed(device, errorMessage.isEmpty() ? tr("Unable to open the selected device.") : errorMessage);
    // A rollback needs another device that is still registered. Without one, as at the first
    // connection, the switch simply ends as failed.
    if (m_sourceDevice && m_sourceDevice != device && isRegistered(m_sourceDevice))
        scheduleRollback(m_sourceDevice);
    else
        finishSwitch(false);
}

void DeviceRuntimeProfileCoordinator::scheduleRollback(IDevice *source)
{
    m_rollingBack = true;
    // Cleared so that no outcome for the failed target matches before the timer fires. The zero
    // delay lets the handler of the failed switch return before the next one is started.
    m_targetDevice = nullptr;
    // By uuid: the source may be gone by the time the timer fires.
    QTimer::singleShot(0, this, [this, uuid = source->uuid().toString()] {
        if (IDevice *device = registeredDevice(uuid)) {
            m_sourceDevice = device;
            m_targetDevice = device;
            m_switchRequestId = DeviceManager::setCurrentDevice(device);
            return;
        }
        finishSwitch(false);
    });
}

void DeviceRuntimeProfileCoordinator::onDeviceSwitchInvalidated(qulonglong requestId, IDevice *device,
                                                                const QString &reason)
{
    // The request id tells two attempts at the same device apart; the pointer alone would let the
    // end of the earlier one finish the later one.
    if (!m_switchInProgress || requestId != m_switchRequestId || device != m_targetDevice)
        return;
    // Quiet during a rollback: the failure that led to it was told already, or the user aborted
    // the switch.
    if (!m_rollingBack)
        emit switchFailed(device, reason.isEmpty() ? tr("The device switch was aborted before it completed.") : reason);
    finishSwitch(false);
}

void DeviceRuntimeProfileCoordinator::onRuntimeFallbackSelectionRequested(IDevice *device)
{
    QString reason;
    if (!requestSwitch(device, &reason)) {
        qWarning().noquote() << QStringLiteral("DeviceProfile: runtime fallback request rejected; target=%1; reason=%2")
                                    .arg(device ? device->uuid().toString() : QStringLiteral("<null>"),
                                         orUnknown(reason));
    }
}

// The lost device transmits nothing: the switches say so from now on, and stay off until
// an instrument is open again, so nothing clicked meanwhile reaches the one that returns.
// It leaves the list at once, so its state is saved now, while the controls still hold
// what the user had; the same instrument connected again gets it back.
void DeviceRuntimeProfileCoordinator::onCurrentDeviceLost(IDevice *device)
{
    // Done before the null check, so the switches go off even when the lost device is not named.
    CommonDeviceProfile::switchOutputOff();
    CommonDeviceProfile::holdOutputOff(true);
    if (!device)
        return;
    const QString key = lossKey(device);
    if (!key.isEmpty())
        m_lostDevices.insert(key);
    // During a switch the controls may already be between two devices, and those of an untracked
    // device are not known to be its own. Neither state is written to its file.
    if (m_switchInProgress || device != m_trackedDevice)
        return;
    saveDeviceProfile(device, nullptr, postSaveFailure);
}

bool DeviceRuntimeProfileCoordinator::abortSwitch(QString *errorText)
{
    if (m_savingBeforeSwitch) {
        // The file is still written; the switch waiting for it is not made.
        m_savingBeforeSwitch = false;
        // Raised so that saveThen drops the outcome: the waiting callback would otherwise go on to
        // start the switch.
        ++m_saveSerial;
        emit switchProgressChanged(false);
        return true;
    }
    if (m_pingInProgress) {
        m_pingGuardTimer->stop();
        clearPingState();
        stopPingProcess();
        emit switchProgressChanged(false);
        return true;
    }
    if (!m_switchInProgress) {
        if (errorText)
            *errorText = tr("No device switch is in progress.");
        return false;
    }
    DeviceManager::invalidateCurrentDeviceSwitch();
    m_rollingBack = true;
    if (isRegistered(m_sourceDevice)) {
        // A source that stayed open needs no new switch; the manager only restores its state.
        if (DeviceManager::currentDeviceIsOpen(m_sourceDevice)) {
            DeviceManager::restoreCurrentDeviceStateAfterAbort(m_sourceDevice);
        } else {
            // The source has to be opened again by a switch of its own. Target and source are then
            // the same device, which is what the rollback branch of onDeviceSwitchFinished checks
            // before it restores the profile.
            m_targetDevice = m_sourceDevice;
            m_switchRequestId = DeviceManager::setCurrentDevice(m_sourceDevice);
        }
    } else {
        // The source is gone, or there was none. Tracking starts afresh, so the next device opened
        // adopts the controls as they are, and whatever is current now is disconnected.
        m_sourceDevice = nullptr;
        m_trackedDevice = nullptr;
        m_profileTrackingStarted = false;
        if (DeviceManager::currentDevice()) {
            m_targetDevice = nullptr;
            m_switchRequestId = DeviceManager::setCurrentDevice(nullptr);
        }
    }
    return true;
}

bool DeviceRuntimeProfileCoordinator::saveCurrentDeviceProfile(QString *errorText)
{
    // Writes on the calling thread and returns when done. With no tracked current device there is
    // nothing to save, which counts as success.
    if (m_trackedDevice && m_trackedDevice == DeviceManager::currentDevice() && isRegistered(m_trackedDevice))
        return saveDeviceProfile(m_trackedDevice, errorText);
    return true;
}

void DeviceRuntimeProfileCoordinator::saveCurrentDeviceProfileLater(
    std::function<void(const QString &, const QString &)> failed)
{
    if (m_trackedDevice && m_trackedDevice == DeviceManager::currentDevice() && isRegistered(m_trackedDevice)) {
        // `failed` usually runs on the session writer's thread, but on the caller's when the save
        // ends before it is queued. The path is taken now, as the device may be gone by then.
        saveDeviceProfile(m_trackedDevice, nullptr,
                          [failed, path = profilePath(m_trackedDevice)](bool saved, const QString &error) {
                              if (!saved && failed)
                                  failed(path, error);
                          });
    }
}

void DeviceRuntimeProfileCoordinator::saveThen(IDevice *device, std::function<void(bool, const QString &)> then)
{
    // Only the latest call gets its answer. If save 4 is waiting and an abort raises the number to
    // 5, the file is still written, but its callback is not run.
    const quint64 serial = ++m_saveSerial;
    saveDeviceProfile(device, nullptr, [shared = m_pendingProfiles, serial, then](bool saved, const QString &error) {
        QMutexLocker locker(&shared->mutex);
        DeviceRuntimeProfileCoordinator *self = shared->receiver;
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, serial, then, saved, error] {
                // Compared on the GUI thread rather than on the writer's, so an abort made after
                // the outcome was posted still counts.
                if (serial == self->m_saveSerial)
                    then(saved, error);
            },
            Qt::QueuedConnection);
    });
}

bool DeviceRuntimeProfileCoordinator::saveDeviceProfile(IDevice *device, QString *errorText,
                                                        std::function<void(bool, const QString &)> later)
{
    // For results known without a write: `later` is called before this method returns, on the
    // caller's thread. saveThen posts its outcome queued, so its callback does not run inside the
    // call even then.
    const auto atOnce = [&later](bool saved, const QString &error = QString()) {
        if (later)
            later(saved, error);
        return saved;
    };
    if (!device || !m_settingsController)
        return atOnce(false, tr("Unable to write device profile: %1").arg(profilePath(device)));
    const QString path = profilePath(device);
    if (path.isEmpty())
        return atOnce(true); // a manual Ethernet device without a UID keeps no file
    // A file that could not be copied away is the only one of what the user had.
    const auto unkept = m_unkeptProfiles.constFind(path);
    if (unkept != m_unkeptProfiles.constEnd()) {
        // The copy is tried again at each save, and the first one that succeeds lets this device's
        // settings be saved again.
        if (!keepProfileCopy(path, unkept.value())) {
            qWarning().noquote() << QStringLiteral("DeviceProfile: not saved; %1 is left as it is").arg(path);
            // Reported as success although nothing was written, because a failure would make
            // beginSwitch refuse to leave the device.
            return atOnce(true);
        }
        m_unkeptProfiles.remove(path);
    }
    const RuntimeProfileDeviceContext context = deviceContext(device);
    // Captured at once on the calling thread. The write works on these copies, so later changes of
    // the controls or the deletion of the device do not alter what is saved.
    const QJsonObject profile = m_settingsController->captureDeviceRuntimeProfile(context);
    const auto write = [path, context, profile](QString *reason) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            *reason = tr("Unable to create device profile directory: %1").arg(folder);
            return false;
        }
        QString error;
        if (!writeRuntimeProfileFile(path, profile, &error)) {
            *reason = error.isEmpty() ? tr("Unable to write device profile: %1").arg(path) : error;
            return false;
        }
        qWarning().noquote() << QStringLiteral("DeviceProfile: saved; uidHigh=%1; uidLow=%2; transport=%3; path=%4")
                                    .arg(lowerHex(context.uidHigh, 8), lowerHex(context.uidLow, 16),
                                         context.transport, path);
        return true;
    };
    if (later) {
        quint64 serial = 0;
        {
            QMutexLocker locker(&m_pendingProfiles->mutex);
            serial = ++m_pendingProfiles->serial;
            // Entered before the write is queued, so restoreDeviceProfile finds the newest state
            // even while the disk still holds an older one. A newer save of the same path replaces
            // the entry.
            m_pendingProfiles->profiles.insert(path, {serial, profile});
        }
        queueSessionWrite([write, later, pending = m_pendingProfiles, path, serial] {
            QString error;
            const bool written = write(&error);
            {
                QMutexLocker locker(&pending->mutex);
                const auto held = pending->profiles.constFind(path);
                // With saves 7 and 8 queued for one path, the end of 7 finds 8 in the entry and
                // leaves it; only the end of 8 removes it. A failed write removes its entry too,
                // and a restore then reads the disk again.
                if (held != pending->profiles.constEnd() && held->first == serial)
                    pending->profiles.erase(held);
            }
            // Called with the mutex released: saveThen's callback locks the same mutex, which is
            // not recursive, and would otherwise block forever.
            later(written, error);
        });
        return true;
    }
    QString error;
    if (write(&error))
        return true;
    if (errorText)
        *errorText = error;
    return false;
}

bool DeviceRuntimeProfileCoordinator::restoreDeviceProfile(IDevice *device, bool outputOff)
{
    const RuntimeProfileDeviceContext context = deviceContext(device);
    const QString path = profilePath(device);
    // The starting point is a profile with nothing but its version, which stands for the defaults.
    // It stays in use, without a message, when the device has no file yet.
    QJsonObject profile{{QStringLiteral("formatVersion"), 4}};
    QString source = QStringLiteral("defaults");
    std::optional<QJsonObject> pending;
    if (!path.isEmpty()) {
        // The profile is copied out under the lock, which ends before the restore begins, so the
        // session writer is not held up by it.
        QMutexLocker locker(&m_pendingProfiles->mutex);
        const auto held = m_pendingProfiles->profiles.constFind(path);
        if (held != m_pendingProfiles->profiles.constEnd())
            pending = held->second;
    }
    if (!path.isEmpty() && (pending || QFileInfo::exists(path))) {
        QJsonObject stored;
        QString error;
        // In both failures the defaults will be saved over the file: keep what was there,
        // and when no copy can be made, leave the file alone. A profile still on its way to
        // the disk is what the file will hold.
        const bool readable = pending ? (stored = *pending, true) : readRuntimeProfileFile(path, &stored, &error);
        // Being readable is not enough: a file under the right name may carry the UIDs of another
        // instrument, and its settings are not applied to this one.
        if (readable && matchesDevice(stored, context)) {
            profile = stored;
            source = QStringLiteral("file");
        } else {
            const QString suffix = readable ? QStringLiteral(".mismatched") : QStringLiteral(".unreadable");
            QString message = tr("%1 Factory defaults will be used.")
                                  .arg(readable ? tr("Device profile UID metadata does not match the selected device.")
                                                : error);
            if (!keepProfileCopy(path, suffix)) {
                // The suffix is kept with the path, so saveDeviceProfile can retry the same copy
                // before it writes there.
                m_unkeptProfiles.insert(path, suffix);
                message += QLatin1Char(' ')
                           + tr("The file could not be copied, so it is left as it is and this device's settings "
                                "are not saved to it.");
            }
            postRestoreMessage(message);
        }
    }
    QString mode;
    if (outputOff) {
        // Only this copy of the profile is changed; the file follows with the save made after the
        // restore. Other common settings stay as stored.
        QJsonObject common = profile.value(QStringLiteral("common")).toObject();
        common.insert(QStringLiteral("RF"), false);
        common.insert(QStringLiteral("Mod"), false);
        profile.insert(QStringLiteral("common"), common);
        // The mode it was in is chosen again but not started: restoring it active would transmit.
        mode = profile.take(QStringLiteral("activedBussiness")).toString();
    }
    const bool result = m_settingsController && m_settingsController->restoreDeviceRuntimeProfile(profile, false);
    IBusiness *chosen = mode.isEmpty() ? nullptr : BusinessManager::getBusinessByName(mode);
    // A stream's switch is the stream itself: chosen again it would read On with nothing
    // streaming. Its page stays Off, as the loss left it, until the user turns it on.
    if (chosen && chosen->providerKind() == BasebandProviderKind::Streaming)
        chosen = nullptr;
    // Selected only after a successful restore, and, when there is an entry host, only if its page
    // is visible there.
    if (result && chosen && (!BusinessManager::hasEntryHost() || BusinessManager::isEntryBusinessVisible(chosen)))
        BusinessManager::setEntryBusinessSelected(chosen, true);
    // The source reads "file" also for a profile that was still waiting to be written.
    qWarning().noquote()
        << QStringLiteral("DeviceProfile: restored; uidHigh=%1; uidLow=%2; transport=%3; source=%4; success=%5; path=%6")
               .arg(lowerHex(context.uidHigh, 8), lowerHex(context.uidLow, 16), context.transport, source,
                    result ? QStringLiteral("yes") : QStringLiteral("no"), path);
    return result;
}

} // namespace Internal
} // namespace Core
