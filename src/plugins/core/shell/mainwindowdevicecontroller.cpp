/*
 * Drives the device side of the main window: the device menu, Ethernet connects over one or two
 * ports, and the state, error and warning display. Requests go to the switch coordinator, and
 * their outcome returns through signals of the coordinator and the device manager. An Ethernet
 * request runs as a batch with one attempt per port. An attempt advances when its result is
 * recorded and its switch has finished, in either order. Flags, a check serial and the switch
 * target keep late signals away from the wrong attempt. A status service runs on a separate thread
 * and is reached by queued calls.
 */
#include "mainwindowdevicecontroller.h"

#include "../actionmanager/actioncontainer.h"
#include "../actionmanager/actionmanager.h"
#include "../businesses/ibusiness.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/deviceruntimeprofilecoordinator.h"
#include "../devicemanager/idevice.h"
#include "../platform/omxruntimestatusservice.h"
#include "../txpipeline/devicefeatureids.h"
#include "../txpipeline/txsessionservice.h"
#include "deviceinfowidget.h"
#include "ethconnectdialog.h"

#include <controls/messagedialog.h>
#include <utils/hardwaresettings.h>
#include <utils/instancestateregistry.h>
#include <utils/leftbehind.h>
#include <utils/settings.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QThread>
#include <QTimer>

namespace Core {
namespace Internal {

namespace {

// The same text form serves to remember a lost device and to find the device of a failed attempt
// again, so both sides of a comparison must be built here. Trimming makes an address with stray
// blanks give the same key as the plain one.
QString endpointKey(const QString &ip, quint16 port)
{
    return QStringLiteral("%1:%2").arg(ip.trimmed()).arg(port);
}

// Checked twice on the way to a connect: for the whole request before a batch starts, and again
// for the single port before a device is looked up or created.
bool isAllowedPort(quint16 port)
{
    return port == 5000 || port == 5001;
}

// "address:port" of an Ethernet device, empty for any other.
QString ethConnectionOf(IDevice *device)
{
    QString ip;
    quint16 port = 0;
    if (!device || !device->ethEndpoint(&ip, &port) || ip.isEmpty() || port == 0)
        return {};
    return endpointKey(ip, port);
}

} // namespace

// The timer is single-shot and shared by all attempts of a batch; advancing or resetting stops it,
// so that one attempt's limit does not run on into the next.
MainWindowDeviceController::MainWindowDeviceController(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    m_infoWidget = new DeviceInfoWidget(window);
    m_infoWidget->setWarningLoopMode(true);
    m_attemptTimer = new QTimer(this);
    m_attemptTimer->setSingleShot(true);
    connect(m_attemptTimer, &QTimer::timeout, this, &MainWindowDeviceController::onAttemptTimeout);
}

// The status thread is stopped first, while the members its signals use still exist. The created
// device is then looked up again, because a pointer kept from an attempt may belong to a device
// the manager has deleted since.
MainWindowDeviceController::~MainWindowDeviceController()
{
    stopStatusService();
    // A device made for an attempt that the manager never took is ours alone; one it holds,
    // or dropped and deletes, is its.
    if (IDevice *device = createdManualDevice(); device && !DeviceManager::ownsDevice(device))
        delete device;
}

// The status service is started even when there is no device manager, since it reports on the host
// and not on a device.
void MainWindowDeviceController::connectDeviceManager()
{
    if (DeviceManager *manager = DeviceManager::instance()) {
        connect(manager, &DeviceManager::systemMessage, this, &MainWindowDeviceController::onSystemMessage);
        connect(manager, &DeviceManager::currentDeviceOpenStateChanged, this,
                &MainWindowDeviceController::onCurrentDeviceOpenStateChanged);
        connect(manager, &DeviceManager::currentDeviceLost, this, &MainWindowDeviceController::onCurrentDeviceLost);
        connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this,
                &MainWindowDeviceController::onDeviceRealTimeStatusUpdated);
        connect(manager, &DeviceManager::currentDeviceRespondingChanged, this,
                &MainWindowDeviceController::onCurrentDeviceRespondingChanged);
        connect(manager, &DeviceManager::deviceSwitchFinished, this,
                &MainWindowDeviceController::onDeviceSwitchFinished);
    }
    startStatusService();
}

// The list starts empty and is filled each time it is about to show, so devices that come and go
// need no menu updates in between. Without the registered container nothing is built, and the list
// pointer keeps the value that updateConnectMenu tests for.
void MainWindowDeviceController::buildDeviceMenu()
{
    ActionContainer *container = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.Device"));
    if (!container || !container->menu())
        return;
    container->setEmptyMenuPolicy(ActionContainer::AlwaysShow);
    QMenu *menu = container->menu();
    m_deviceListMenu = menu->addMenu(tr("Device List"));
    connect(m_deviceListMenu, &QMenu::aboutToShow, this, &MainWindowDeviceController::updateConnectMenu);
    QAction *eth = menu->addAction(tr("ETH Connect"));
    connect(eth, &QAction::triggered, this, &MainWindowDeviceController::openEthConnectDialog);
}

// Null is accepted: device switches then go straight to the device manager, while Ethernet batches
// are refused because they depend on the coordinator's signals to end.
void MainWindowDeviceController::setRuntimeProfileCoordinator(DeviceRuntimeProfileCoordinator *coordinator)
{
    m_coordinator = coordinator;
    if (!coordinator)
        return;
    connect(coordinator, &DeviceRuntimeProfileCoordinator::switchFailed, this,
            &MainWindowDeviceController::onSwitchFailed);
    connect(coordinator, &DeviceRuntimeProfileCoordinator::switchPreflightFailed, this,
            &MainWindowDeviceController::onSwitchPreflightFailed);
    connect(coordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged, this,
            &MainWindowDeviceController::onSwitchProgressChanged);
}

// With a coordinator the call only starts the switch; the end arrives through the connected
// signals. A refusal is posted as a warning when it comes with a text, and is silent otherwise.
void MainWindowDeviceController::requestDeviceSwitch(IDevice *device)
{
    if (!device)
        return;
    if (!m_coordinator) {
        DeviceManager::setCurrentDevice(device);
        return;
    }
    QString error;
    if (!m_coordinator->requestSwitch(device, &error) && !error.isEmpty())
        DeviceManager::postMessage(MessageLevel::Warning, tr("Device Switch"), error);
}

// The service lives in its own thread, so the mode is queued to it by method name and not set
// directly. Without a running service the call does nothing; startStatusService reads the mode
// from the hardware settings.
void MainWindowDeviceController::setDesiredFanMode(int mode)
{
    if (m_statusService)
        QMetaObject::invokeMethod(m_statusService, "setDesiredFanMode", Qt::QueuedConnection, Q_ARG(int, mode));
}

bool MainWindowDeviceController::coordinatorBusy() const
{
    return m_coordinator && m_coordinator->isBusy();
}

void MainWindowDeviceController::updateConnectMenu()
{
    if (!m_deviceListMenu)
        return;
    m_deviceListMenu->clear();
    auto *group = new QActionGroup(m_deviceListMenu);
    group->setExclusive(true);
    const QSet<quint64> ownedElsewhere = Utils::InstanceStateRegistry::otherOwnedUsbKeys();
    // Taken once for the whole menu. During a batch or a switch the entries stay visible but
    // disabled, so the user cannot start a second switch over the running one.
    const bool switchable = !m_batchActive && !coordinatorBusy();
    IDevice *current = DeviceManager::currentDevice();
    bool any = false;
    for (IDevice *device : DeviceManager::allDevices()) {
        if (!device)
            continue;
        const DeviceInfo info = device->deviceInfo();
        const bool scanned = device->managedByScannerSnapshot();
        if (!scanned && info.DeviceUID == 0)
            continue; // an Ethernet device that was never opened has no identity yet
        // Another running instance can hold a USB device. A UID of 0 identifies nothing and is
        // therefore not looked up: such a scanned device stays selectable, while an Ethernet one
        // with UID 0 was skipped above.
        const bool owned = scanned && info.DeviceUID != 0 && ownedElsewhere.contains(info.DeviceUID);
        QAction *action = m_deviceListMenu->addAction(DeviceManager::listLabel(device));
        group->addAction(action);
        action->setCheckable(true);
        action->setEnabled(!owned && switchable);
        // The entry carries the uuid and not the pointer, so a click on an entry whose device has
        // been deleted ends in a failed lookup and not in a dangling pointer.
        action->setData(device->uuid().toString());
        action->setChecked(device == current);
        connect(action, &QAction::triggered, this, &MainWindowDeviceController::onConnectActionClicked);
        any = true;
    }
    if (!any)
        m_deviceListMenu->addAction(tr("No Devices Found"))->setEnabled(false);
}

void MainWindowDeviceController::onConnectActionClicked()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString uuid = action->data().toString();
    if (uuid.isEmpty())
        return;
    // An entry shown before its device was dropped finds nothing.
    if (IDevice *device = IDevice::find(uuid))
        requestDeviceSwitch(device);
}

EthConnectDialog *MainWindowDeviceController::connectDialog() const
{
    return m_connectDialog;
}

// One dialog at a time: a second request brings the open one to the front. The dialog deletes
// itself on closing, which is why the other methods test the pointer before they use it.
void MainWindowDeviceController::openEthConnectDialog()
{
    if (m_connectDialog) {
        m_connectDialog->raise();
        m_connectDialog->activateWindow();
        return;
    }
    auto *dialog = new EthConnectDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_connectDialog = dialog;
    connect(dialog, &EthConnectDialog::connectRequested, this, &MainWindowDeviceController::onEthConnectRequested);
    connect(dialog, &QDialog::finished, this, &MainWindowDeviceController::onEthConnectDialogFinished);
    dialog->runAsync({});
}

// The signal goes out on real changes alone. resetBatch does not touch this flag, so starting and
// finishing a batch call both, and in a fixed order.
void MainWindowDeviceController::setBatchActive(bool active)
{
    if (m_batchActive == active)
        return;
    m_batchActive = active;
    emit ethConnectBatchActiveChanged(active);
}

// Takes a request from the dialog, validates it and prepares the batch. A refused request leaves
// the batch state untouched and puts its reason into the dialog.
void MainWindowDeviceController::onEthConnectRequested(QString ipAddress, QList<quint16> ports)
{
    bool valid = !ports.isEmpty() && ports.size() <= 2;
    // indexOf gives the first position of a port, so a repeated one fails: for 5000, 5000 the
    // second entry has i = 1 but indexOf returns 0. The loop stops at the first bad port because
    // valid is part of its condition.
    for (int i = 0; valid && i < ports.size(); ++i)
        valid = isAllowedPort(ports.at(i)) && ports.indexOf(ports.at(i)) == i;
    if (!valid) {
        if (m_connectDialog)
            m_connectDialog->showConnectError(tr("This product requires one or two distinct ETH ports: 5000 and 5001."));
        return;
    }
    if (m_batchActive || !m_coordinator || coordinatorBusy()) {
        if (m_connectDialog)
            m_connectDialog->showConnectError(tr("A device switch is already in progress."));
        return;
    }
    // The old batch is cleared before the new address and ports are stored, since resetBatch
    // empties those fields as well. The flag is raised after that, so listeners to the signal find
    // the batch filled in.
    resetBatch();
    m_openFailureSuppression = 0;
    m_batchAddress = ipAddress.trimmed();
    m_batchPorts = ports;
    setBatchActive(true);
    if (m_connectDialog)
        m_connectDialog->showConnectProgress(1, ports.size(), m_batchAddress, ports.first());
    // Deferred to the event loop so that the dialog's signal handling returns before a device is
    // created or a switch begins.
    QTimer::singleShot(0, this, &MainWindowDeviceController::startNextAttempt);
}

// Runs one port: find or create the device, then either confirm that it is already open or ask for
// a switch to it. It can run twice for the same port, when the check of an open device gets no
// answer. An index past the last port ends the batch.
void MainWindowDeviceController::startNextAttempt()
{
    // The call was posted earlier, and the batch may have ended before it ran.
    if (!m_batchActive)
        return;
    if (m_batchIndex >= m_batchPorts.size()) {
        finishBatch();
        return;
    }
    const quint16 port = m_batchPorts.at(m_batchIndex);
    m_attemptKey = endpointKey(m_batchAddress, port);
    // m_attemptChecked is left out on purpose: a second run for the same port must know that the
    // check was already made, or it would ask again. advanceAttempt and resetBatch clear it.
    m_attemptStarted = m_attemptRecorded = m_attemptFinished = m_attemptCreatedDevice = false;
    m_lastResultOk = false;
    m_switchTarget = nullptr;
    m_createdManualDevice = nullptr;
    if (m_connectDialog)
        m_connectDialog->showConnectProgress(m_batchIndex + 1, m_batchPorts.size(), m_batchAddress, port);

    bool created = false;
    QString error;
    IDevice *device = findOrCreateManualEthDevice(m_batchAddress, port, m_connectTimeoutMs, &created, &error);
    if (!device) {
        // No switch was started, so none will report an end. The attempt is marked finished first,
        // because recordAttemptResult moves on only when that flag is set; the same order holds
        // for the other early results here.
        m_attemptFinished = true;
        recordAttemptResult(false, error.isEmpty() ? tr("Unable to prepare ETH device.") : error);
        return;
    }
    if (DeviceManager::currentDeviceIsOpen(device)) {
        // Open until a poll finds otherwise: one that died a moment ago still reads open.
        // It is asked now; one that does not answer is lost, and the attempt reconnects.
        if (!m_attemptChecked) {
            m_attemptChecked = true;
            // The serial ties the answer to this attempt. If check 4 is pending and the attempt
            // times out and advances, the serial becomes 5, and the late answer to 4 is dropped
            // when it finally arrives.
            const quint64 check = ++m_checkSerial;
            const bool queued = DeviceManager::checkCurrentDevice(this, [this, check](bool answering) {
                if (check != m_checkSerial || !m_batchActive || m_attemptRecorded)
                    return;
                if (!answering) {
                    startNextAttempt();
                    return;
                }
                m_attemptFinished = true;
                recordAttemptResult(true, tr("Connected"));
            });
            // With a check under way the timer bounds the wait for its answer. If the check could
            // not be queued, the open state is taken as it stands and the port counts as
            // connected.
            if (queued) {
                m_attemptTimer->start(m_attemptTimeoutMs);
                return;
            }
        }
        m_attemptFinished = true;
        recordAttemptResult(true, tr("Connected"));
        return;
    }
    // The target is set before the switch is requested, because the failure and open handlers
    // compare their device with it and could be called during the request itself.
    m_switchTarget = device;
    m_attemptCreatedDevice = created;
    if (created) {
        m_createdManualDevice = device;
        // Kept beside the pointer so that createdManualDevice can tell later whether the pointer
        // still means this device, without reading through it.
        m_createdManualUuid = device->uuid();
    }
    // From here on the end of a switch counts as the end of this attempt; onSwitchProgressChanged
    // ignores ends that arrive while the flag is clear.
    m_attemptStarted = true;
    error.clear();
    if (m_coordinator && m_coordinator->requestSwitch(device, &error)) {
        m_attemptTimer->start(m_attemptTimeoutMs);
        if (coordinatorBusy())
            return; // the switch reports its end
        m_attemptFinished = true;
        if (DeviceManager::currentDeviceIsOpen(device))
            recordAttemptResult(true, tr("Connected"));
        else
            recordAttemptResult(false, tr("The ETH device switch did not start."));
        return;
    }
    // The coordinator refused, so no signal will follow. The flag is cleared before the device is
    // dropped, so a progress signal during the removal is not taken for this attempt's end.
    m_attemptStarted = false;
    m_attemptFinished = true;
    m_switchTarget = nullptr;
    m_createdManualDevice = nullptr;
    // Dropped here and not left to advanceAttempt: that one searches the manager's list, where a
    // device the manager never took would not be found. Clearing the flag afterwards keeps
    // advanceAttempt from trying a second removal.
    if (m_attemptCreatedDevice) {
        dropManualDevice(device);
        m_attemptCreatedDevice = false;
    }
    recordAttemptResult(false, error.isEmpty() ? tr("Unable to switch ETH device.") : error);
}

// Unregisters a device the controller made, or deletes it when the device manager never
// took it. One the manager dropped already is its to delete.
void MainWindowDeviceController::dropManualDevice(IDevice *device)
{
    if (!device)
        return;
    if (DeviceManager::ownsDevice(device))
        DeviceManager::unregisterDevice(device);
    else
        delete device;
}

// The device made for the running attempt while it is still there and not dropped: the
// manager may have dropped and deleted it meanwhile (a lost Ethernet group).
IDevice *MainWindowDeviceController::createdManualDevice()
{
    // The stored pointer is only compared and not read, since its device may be gone. The uuid
    // also covers a reused address: a new device at the old place has another uuid and does not
    // match.
    if (m_createdManualDevice && IDevice::find(m_createdManualUuid) != m_createdManualDevice)
        m_createdManualDevice = nullptr;
    return m_createdManualDevice;
}

// Leaves the device alone while it is open or while the coordinator is busy, since a running
// switch may be using it. Both pointers are cleared before the removal, so handlers called during
// it do not see a device that is going away.
void MainWindowDeviceController::dropIdleCreatedDevice()
{
    IDevice *device = createdManualDevice();
    if (!device || device->isOpen() || coordinatorBusy())
        return;
    m_createdManualDevice = nullptr;
    m_switchTarget = nullptr;
    dropManualDevice(device);
}

// Returns a registered device for the endpoint or has the factory make a new one, which is not
// registered here. *created tells the two apart, and the caller needs it to decide whether a
// failure should remove the device. On null, *error may still be empty if the factory gave no
// reason, so callers have a text of their own.
IDevice *MainWindowDeviceController::findOrCreateManualEthDevice(const QString &ip, quint16 port, int timeoutMs,
                                                                 bool *created, QString *error)
{
    if (created)
        *created = false;
    if (!isAllowedPort(port)) {
        if (error)
            *error = tr("This product only supports ETH ports 5000 and 5001.");
        return nullptr;
    }
    // A batch looks after its devices itself, so this clean-up is skipped while one is active.
    // Otherwise an idle device left from another endpoint goes first, while one for the same
    // endpoint is kept and can be found in the list below.
    IDevice *previous = m_batchActive ? nullptr : createdManualDevice();
    if (previous && !previous->isOpen() && !coordinatorBusy()) {
        QString oldIp;
        quint16 oldPort = 0;
        previous->ethEndpoint(&oldIp, &oldPort);
        if (oldIp != ip || oldPort != port)
            dropIdleCreatedDevice();
    }
    // Addresses are compared as plain text, so the caller must pass the address trimmed;
    // onEthConnectRequested does that once for the batch.
    for (IDevice *device : DeviceManager::allDevices()) {
        QString deviceIp;
        quint16 devicePort = 0;
        if (device && device->ethEndpoint(&deviceIp, &devicePort) && deviceIp == ip && devicePort == port)
            return device;
    }
    IManualEthDeviceFactory *factory = DeviceManager::manualEthDeviceFactory();
    if (!factory) {
        if (error)
            *error = tr("VYRN manual ETH factory is unavailable.");
        return nullptr;
    }
    IDevice *device = factory->createManualEthDevice(ip, port, timeoutMs, error);
    if (created)
        *created = device != nullptr;
    return device;
}

// The first result of an attempt wins: later signals about the same port find m_attemptRecorded
// set and change nothing. Clearing the switch target also makes onSwitchFailed ignore a further
// report for that device. m_attemptCreatedDevice stays set, because advanceAttempt still needs it
// to remove a failed device.
void MainWindowDeviceController::recordAttemptResult(bool ok, const QString &message)
{
    if (!m_batchActive || m_attemptRecorded || m_batchIndex >= m_batchPorts.size())
        return;
    m_attemptRecorded = true;
    m_lastResultOk = ok;
    m_batchResults.append({m_batchPorts.at(m_batchIndex), ok, message});
    m_switchTarget = nullptr;
    m_createdManualDevice = nullptr;
    advanceAttempt();
}

// Needs both halves. A device can report open while its switch is still finishing, or a failure
// can be recorded before the coordinator is idle; starting the next port then would meet a busy
// coordinator. Whichever half comes second gets through here.
void MainWindowDeviceController::advanceAttempt()
{
    if (!m_batchActive || !m_attemptRecorded || !m_attemptFinished)
        return;
    m_attemptTimer->stop();
    // Done before the key and flags are cleared below. A device that existed before the attempt is
    // kept even when the connect failed, since the user may still want it in the list.
    if (!m_lastResultOk && m_attemptCreatedDevice)
        removeManualEthDeviceByKey(m_attemptKey);
    ++m_batchIndex;
    // Makes an answer still on its way for the finished attempt out of date.
    ++m_checkSerial;
    m_attemptStarted = m_attemptRecorded = m_attemptFinished = m_attemptCreatedDevice = m_attemptChecked = false;
    m_lastResultOk = false;
    m_attemptKey.clear();
    // The next port starts from the event loop, because this method is often reached from inside a
    // signal of the coordinator or the manager.
    QTimer::singleShot(0, this, &MainWindowDeviceController::startNextAttempt);
}

void MainWindowDeviceController::removeManualEthDeviceByKey(const QString &key)
{
    for (IDevice *device : DeviceManager::allDevices()) {
        QString ip;
        quint16 port = 0;
        if (device && device->ethEndpoint(&ip, &port) && endpointKey(ip, port) == key) {
            DeviceManager::unregisterDevice(device);
            return;
        }
    }
}

// Handles an attempt that ran out of time with or without a result. In both cases the attempt
// counts as failed, and the batch goes on to the next port.
void MainWindowDeviceController::onAttemptTimeout()
{
    if (!m_batchActive || !m_coordinator)
        return;
    const QString message = tr("Timed out while completing the ETH device switch.");
    if (!m_attemptRecorded) {
        recordAttemptResult(false, message);
    } else if (m_lastResultOk && !m_batchResults.isEmpty()) {
        m_batchResults.last().ok = false;
        m_batchResults.last().message = message;
        m_lastResultOk = false;
    }
    m_openFailureSuppression = 0;
    QString error;
    // When the abort is accepted, the coordinator's end-of-progress signal finishes the attempt.
    // When it is refused no such signal can be counted on, so the attempt is finished here to keep
    // the batch from hanging.
    if (!m_coordinator->abortSwitch(&error)) {
        m_attemptFinished = true;
        advanceAttempt();
    }
}

void MainWindowDeviceController::onSwitchProgressChanged(bool inProgress)
{
    if (DeviceManager::currentDeviceIsOpen()) {
        // While the instrument in use is still open (its state on the way to the disk, the
        // ping), from the list or the connect dialog alike: the bar says a switch is under
        // way, and shows the instrument again after.
        if (inProgress)
            m_infoWidget->setDeviceStateText(tr("Switching"));
        else
            onCurrentDeviceRespondingChanged();
    }
    if (!inProgress && !m_batchActive)
        refreshClosedDeviceState(); // a "Connecting" shown during the switch ends with it
    if (inProgress || !m_batchActive || !m_attemptStarted)
        return;
    // This is the second half of a normal attempt. If no result has been recorded yet,
    // advanceAttempt returns at once and the later result moves the batch on.
    m_attemptFinished = true;
    advanceAttempt();
}

// Failures of devices other than the current target are ignored. That covers switches started from
// the device list, which set no target, and repeats after the attempt already has its result.
void MainWindowDeviceController::onSwitchFailed(IDevice *device, const QString &errorMessage)
{
    if (!device || device != m_switchTarget)
        return;
    resetDeviceDisplay();
    if (m_batchActive) {
        recordAttemptResult(false, errorMessage);
        return;
    }
    if (m_connectDialog)
        m_connectDialog->showConnectError(errorMessage);
    m_switchTarget = nullptr;
}

// Unlike onSwitchFailed, a null device is accepted here and taken to mean the current target.
// Without a target, outside a batch, the failure belongs to a switch from the list and is posted
// as a message.
void MainWindowDeviceController::onSwitchPreflightFailed(IDevice *device, const QString &errorMessage)
{
    if (m_batchActive) {
        if (m_switchTarget && (!device || device == m_switchTarget))
            recordAttemptResult(false, errorMessage);
        return;
    }
    if (!m_switchTarget || (device && device != m_switchTarget)) {
        DeviceManager::postMessage(MessageLevel::Warning, tr("Device Switch"), errorMessage);
        return;
    }
    if (m_connectDialog)
        m_connectDialog->showConnectError(errorMessage);
    m_switchTarget = nullptr;
}

// One open port is enough: with 5000 connected and 5001 failed the dialog is accepted and the
// failure is not listed. The lines are built only when no port succeeded.
void MainWindowDeviceController::finishBatch()
{
    if (!m_batchActive)
        return;
    bool anyOk = false;
    QStringList lines;
    for (const EthConnectAttemptResult &result : qAsConst(m_batchResults))
        anyOk = anyOk || result.ok;
    if (!anyOk) {
        for (const EthConnectAttemptResult &result : qAsConst(m_batchResults))
            lines << QStringLiteral("%1:%2  %3").arg(m_batchAddress).arg(result.port).arg(tr(": %1").arg(result.message));
    }
    // The lines are ready by now, since resetBatch clears the results and the address. The batch
    // flag must be down before the dialog is accepted, or onEthConnectDialogFinished would return
    // early; refreshClosedDeviceState needs it down too.
    QPointer<EthConnectDialog> dialog = m_connectDialog;
    resetBatch();
    setBatchActive(false);
    refreshClosedDeviceState();
    if (!dialog)
        return;
    if (anyOk)
        dialog->accept();
    else
        dialog->showConnectFailures(lines);
}

void MainWindowDeviceController::resetBatch()
{
    m_attemptTimer->stop();
    m_switchTarget = nullptr;
    m_createdManualDevice = nullptr;
    m_batchAddress.clear();
    m_batchPorts.clear();
    m_batchResults.clear();
    m_attemptKey.clear();
    m_batchIndex = 0;
    ++m_checkSerial;
    m_attemptStarted = m_attemptRecorded = m_attemptFinished = m_attemptCreatedDevice = m_attemptChecked = false;
    m_lastResultOk = false;
}

// Closing the dialog does not cancel a running batch, which goes on and finishes without it.
void MainWindowDeviceController::onEthConnectDialogFinished(int)
{
    if (m_batchActive)
        return;
    m_connectDialog.clear();
    dropIdleCreatedDevice();
}

void MainWindowDeviceController::onCurrentDeviceOpenStateChanged(bool isOpen)
{
    invokeDeviceTemperature(false, 0.0);
    IDevice *current = DeviceManager::currentDevice(); // compared, not called
    DeviceInfo info;
    // The lease keeps the device usable while its info is copied, and ends with this block.
    // Without a current device info keeps its default values.
    if (const DeviceLease lease = DeviceManager::leaseCurrentDevice())
        info = lease->deviceInfo();
    // Opening also ends everything said about earlier trouble: the failure box, the lost
    // connection's name and the last error and warning codes, so the new session reports the same
    // codes afresh.
    if (isOpen) {
        if (!current) {
            resetDeviceDisplay();
            return;
        }
        if (m_openFailureDialog)
            m_openFailureDialog->close();
        m_openFailureDialog.clear();
        m_infoWidget->updateDeviceInfo(info);
        clearExternalReferenceWarning();
        m_lostEthConnection.clear();
        if (current == m_switchTarget) {
            if (m_createdManualDevice == current)
                m_createdManualDevice = nullptr; // it stays registered
            if (m_batchActive) {
                recordAttemptResult(true, tr("Connected"));
            } else {
                m_switchTarget = nullptr;
                if (m_connectDialog)
                    m_connectDialog->accept();
            }
        }
        m_lastErrorCode = 0;
        m_lastWarningCode = 0;
        m_warningText.clear();
        m_errorDialogShowing = false;
        return;
    }
    // The display is emptied first because it also resets the state text; the text chosen below
    // has to be set after it.
    resetDeviceDisplay();
    QString text = tr("Connecting");
    if (current) {
        // A closed USB device is reopened by the device manager; an Ethernet one waits.
        if (info.PhysicalInterface == QLatin1String("ETH") && !info.ConnectionDisplay.isEmpty()) {
            text = coordinatorBusy() ? tr("Connecting ETH %1").arg(info.ConnectionDisplay)
                                     : tr("Disconnected ETH %1").arg(info.ConnectionDisplay);
        }
    } else if (!coordinatorBusy() && !m_batchActive) {
        // No device left and nothing brings one: a lost Ethernet device is named, otherwise
        // the bar's own "Disconnected" stays.
        if (m_lostEthConnection.isEmpty())
            return;
        text = tr("Disconnected ETH %1").arg(m_lostEthConnection);
    }
    m_infoWidget->setDeviceStateText(text);
}

void MainWindowDeviceController::onCurrentDeviceLost(IDevice *device)
{
    // Named from the device that was lost, not from whatever was open before it.
    m_lostEthConnection = ethConnectionOf(device);
}

// Called when a switch or batch ends, to redraw the closed state with a text that fits. While
// either is still running it does nothing, because "Connecting" is then still right.
void MainWindowDeviceController::refreshClosedDeviceState()
{
    if (m_batchActive || coordinatorBusy())
        return;
    if (!DeviceManager::currentDeviceIsOpen())
        onCurrentDeviceOpenStateChanged(false);
}

// Counts the failures that are already reported elsewhere, so that onSystemMessage can swallow the
// matching message. A failed port raises the counter from 0 to 1; its "Device Open Failed" message
// brings it back to 0 without opening a box.
void MainWindowDeviceController::onDeviceSwitchFinished(IDevice *device, bool opened, QString errorMessage)
{
    const bool failed = !opened && device && !errorMessage.isEmpty();
    // A try at another device ends what the bar said about the lost one.
    if (device && ethConnectionOf(device) != m_lostEthConnection)
        m_lostEthConnection.clear();
    if (failed && ((m_batchActive && m_attemptStarted) || (!m_batchActive && m_switchTarget)))
        ++m_openFailureSuppression; // reported by the batch or the dialog instead
    if (m_batchActive)
        return;
    QString ip;
    quint16 port = 0;
    if (!opened && device && device->ethEndpoint(&ip, &port) && !coordinatorBusy())
        onCurrentDeviceOpenStateChanged(false);
    if (!m_connectDialog)
        dropIdleCreatedDevice();
}

// Open failures are handled apart from other messages: counted ones are dropped, one for a waiting
// target goes into the connect dialog if it is there, and the rest replace the previous failure
// box, so repeated tries do not pile up boxes.
void MainWindowDeviceController::onSystemMessage(MessageLevel level, const QString &title, const QString &message)
{
    const bool openFailure = level == MessageLevel::Error && title == tr("Device Open Failed");
    if (openFailure && m_openFailureSuppression > 0) {
        --m_openFailureSuppression;
        return;
    }
    if (openFailure && m_switchTarget) {
        DeviceManager::stopStatusUpdates();
        resetDeviceDisplay();
        m_switchTarget = nullptr;
        if (m_connectDialog) {
            m_connectDialog->showConnectError(message);
            return;
        }
    }
    if (openFailure && m_openFailureDialog)
        m_openFailureDialog->close();
    auto *dialog = new Controls::MessageDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!title.isEmpty())
        dialog->setTitle(title);
    KV::EMsgType type = KV::Information;
    if (level == MessageLevel::Warning)
        type = KV::Warning;
    else if (level == MessageLevel::Error || level == MessageLevel::Critical)
        type = KV::Error;
    if (openFailure)
        m_openFailureDialog = dialog;
    dialog->showMessage(message, type, QMessageBox::Close, {});
}

// Handles one status poll in two steps: what needs the device is read under a short lease, then
// the display is updated from the copies. Without a current device the status is dropped.
void MainWindowDeviceController::onDeviceRealTimeStatusUpdated(DeviceRealTimeStatus status)
{
    const int errorCode = status.errorCode;
    // A call that failed because the instrument does not answer is told by the bar's "Not
    // responding", once for the whole hang, not by a box per failed call.
    const bool responding = DeviceManager::currentDeviceResponding();
    const bool toldByTheBar = !responding;
    // A new code that arrives while a box is open is not lost: with 7 on screen and 9 reported,
    // m_lastErrorCode stays 7, so the first 9 after the box is closed opens its own.
    const bool newError = errorCode != 0 && !m_errorDialogShowing && errorCode != m_lastErrorCode && !toldByTheBar;
    const int code = status.warnningCode;
    bool open = false;
    QString errorText;
    QString warningText; // shown for a new general warning
    DeviceInfo info;
    {
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        if (!device)
            return;
        info = device->deviceInfo();
        // A poll of a device that is no longer current is stale.
        if (status.uidStamp != 0 && status.uidStamp != info.DeviceUID)
            return;
        open = device->isOpen();
        if (newError) {
            IDevice::Level level = IDevice::Error;
            errorText = device->translateErrorCode(errorCode, level);
        }
        if (code != 0 && code != m_lastWarningCode && device->warningCategory(code) == IDevice::WarningCategory::General)
            warningText = device->translateShortStrOfWarningCode(code);
    }
    if (m_statusService) {
        // A reading of -100 or below is passed on as not valid with the value 0.0, as is any
        // reading of a device that is not open.
        const bool valid = open && status.temperature > -100.0;
        invokeDeviceTemperature(valid, valid ? status.temperature : 0.0);
    }
    m_infoWidget->updateDeviceRealTimeStatus(status);
    if (open && !responding)
        showNotResponding(info);

    const bool lockedOut = CommonDeviceProfile::refClockSource() == FeatureIds::ReferenceClockSourceExternal
                           && status.warnningCode == 15;
    // The message is added or removed only when the condition changes, so repeated polls do not
    // queue it again.
    if (lockedOut != m_externalReferenceWarningShown) {
        if (lockedOut)
            m_infoWidget->addWarnningMessage(tr("External reference clock not locked."));
        else
            m_infoWidget->removeWarnningMessage(tr("External reference clock not locked."));
        m_externalReferenceWarningShown = lockedOut;
    }

    // One box per failure: the code is told once while the device keeps reporting it, and
    // again after a status without it.
    if (errorCode == 0)
        m_lastErrorCode = 0;
    else if (toldByTheBar)
        m_lastErrorCode = errorCode;
    if (newError) {
        m_errorDialogShowing = true;
        m_lastErrorCode = errorCode;
        auto *dialog = new Controls::MessageDialog(m_window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog belongs to the window and can outlive this controller, so the callback checks
        // that the controller is still there.
        QPointer<MainWindowDeviceController> self(this);
        dialog->showMessage(errorText, KV::Error, QMessageBox::Close, [self](QMessageBox::StandardButton) {
            if (self)
                self->m_errorDialogShowing = false;
        });
    }

    // A warning holds while the statuses carry it; the first one without it takes it away.
    if (code != m_lastWarningCode) {
        if (!m_warningText.isEmpty())
            m_infoWidget->removeWarnningMessage(m_warningText);
        m_warningText = warningText;
        if (!warningText.isEmpty())
            m_infoWidget->addWarnningMessage(warningText);
        m_lastWarningCode = code;
    }
}

void MainWindowDeviceController::showNotResponding(const DeviceInfo &info)
{
    const bool eth = info.PhysicalInterface == QLatin1String("ETH") && !info.ConnectionDisplay.isEmpty();
    m_infoWidget->setDeviceStateText(eth ? tr("Not responding ETH %1").arg(info.ConnectionDisplay)
                                         : tr("Not responding"));
}

// Also used after a switch to put the normal bar back in place of "Switching". A closed device is
// left alone here, since its text comes from onCurrentDeviceOpenStateChanged.
void MainWindowDeviceController::onCurrentDeviceRespondingChanged()
{
    // The state itself: a change told late must not leave the bar on an older one.
    const bool responding = DeviceManager::currentDeviceResponding();
    DeviceInfo info;
    {
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        if (!device || !device->isOpen())
            return;
        info = device->deviceInfo();
    }
    if (responding)
        m_infoWidget->updateDeviceInfo(info); // back to the connected bar
    else
        showNotResponding(info);
}

// Puts the bar into its state without a device. The warning code is forgotten along with the
// queue; otherwise the same warning from the next device would look already shown and stay hidden.
void MainWindowDeviceController::resetDeviceDisplay()
{
    invokeDeviceTemperature(false, 0.0);
    clearExternalReferenceWarning();
    m_infoWidget->updateDeviceInfo(DeviceInfo());
    m_infoWidget->clearWarningQueue();
    m_warningText.clear();
    m_lastWarningCode = 0;
    m_infoWidget->updateDeviceRealTimeStatus(DeviceRealTimeStatus());
}

void MainWindowDeviceController::clearExternalReferenceWarning()
{
    if (!m_externalReferenceWarningShown)
        return;
    m_infoWidget->removeWarnningMessage(tr("External reference clock not locked."));
    m_externalReferenceWarningShown = false;
}

// Queued by name because the service runs in another thread. The name and argument types must
// match an invokable method there, since a mismatch shows only at run time.
void MainWindowDeviceController::invokeDeviceTemperature(bool valid, double temperature)
{
    if (m_statusService)
        QMetaObject::invokeMethod(m_statusService, "updateDeviceTemperature", Qt::QueuedConnection,
                                  Q_ARG(bool, valid), Q_ARG(double, temperature));
}

// Runs for hardware type 1 alone and at most once at a time, because an existing service ends the
// call.
void MainWindowDeviceController::startStatusService()
{
    Utils::Settings *settings = Utils::Settings::instance();
    if (!settings || settings->hardwareType() != 1 || m_statusService)
        return;
    // Needed for the status to travel in a queued signal between threads.
    qRegisterMetaType<Core::PlatformRuntimeStatus>("Core::PlatformRuntimeStatus");
    m_statusThread = new QThread(this);
    // Created without a parent, since Qt does not move an object with a parent to another thread.
    // The fan mode is set directly while the service still belongs to this thread; after the move
    // it has to be queued.
    m_statusService = new OmxRuntimeStatusService(nullptr);
    if (Utils::IHardwareSettings *hardware = settings->hardwareSettings())
        m_statusService->setDesiredFanMode(hardware->fanMode());
    m_statusService->moveToThread(m_statusThread);
    // Nobody else owns the service: it is deleted when its thread finishes.
    connect(m_statusThread, &QThread::finished, m_statusService, &QObject::deleteLater);
    connect(m_statusService, &OmxRuntimeStatusService::platformStatusUpdated, this,
            [this](Core::PlatformRuntimeStatus status) { m_infoWidget->updatePlatformRuntimeStatus(status); },
            Qt::QueuedConnection);
    m_statusThread->start(QThread::InheritPriority);
    // Queued so that the service starts working in its own thread and creates or starts its timers
    // there.
    QMetaObject::invokeMethod(m_statusService, "start", Qt::QueuedConnection);
}

void MainWindowDeviceController::stopStatusService()
{
    if (!m_statusThread)
        return;
    // "stop" only stops two timers; the wait is bounded so a stuck poll (an outside
    // tool that never returns) cannot hold up the application's exit.
    if (m_statusService && m_statusThread->isRunning()) {
        QMetaObject::invokeMethod(m_statusService, "stop", Qt::QueuedConnection);
    }
    m_statusThread->quit();
    // The thread is a child of this controller and would be destroyed with it; Qt ends the program
    // when a running QThread is destroyed, so one that misses the limit is handed over instead.
    if (!m_statusThread->wait(m_statusStopTimeoutMs)) {
        qWarning("Host status thread did not stop in time; leaving it behind.");
        Utils::leaveBehind(m_statusThread); // never destroy a running thread
    }
    // Cleared in both cases, so later temperature and fan calls find no service and do nothing.
    m_statusThread = nullptr;
    m_statusService = nullptr;
}

} // namespace Internal
} // namespace Core
