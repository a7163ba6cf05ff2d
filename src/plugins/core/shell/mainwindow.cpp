#include "mainwindow.h"

#include "../actionmanager/actionmanager.h"
#include "../businesses/businessmanager.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/deviceruntimeprofilecoordinator.h"
#include "../sweep/stepsweeppanel.h"
#include "../txpipeline/txsessionservice.h"
#include "mainwindowsettingscontroller.h"

#include <extensionsystem/pluginmanager.h>
#include <utils/guicontext.h>
#include <utils/instancestateregistry.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QTimer>

namespace Core {
namespace Internal {

namespace {

MainWindow *s_instance = nullptr;

const char kGeometryKey[] = "Geometry";
const char kStateKey[] = "State";

int otherInstanceCount()
{
    return QCoreApplication::instance()->property("Kestrava.OtherInstanceCount").toInt();
}

// The 64-bit UID of a USB device, 0 for any other.
quint64 usbKey(IDevice *device)
{
    const DeviceInfo info = device->deviceInfo();
    const bool usb = info.PhysicalInterface.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0
        || device->managedByScannerSnapshot();
    return usb ? info.DeviceUID : 0;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_settingsController(new MainWindowSettingsController(this, this))
    , m_deviceCoordinator(new DeviceRuntimeProfileCoordinator(this, m_settingsController, this))
{
    setCentralWidget(new QWidget(this));
    // Not shown until the sweep page exists; the TX session reads the plan from it.
    m_stepSweepPanel = new Sweep::StepSweepPanel(centralWidget());
    m_stepSweepPanel->hide();
    if (TxSessionService *session = TxSessionService::instance()) {
        session->setCarrierPlanContextProvider(this, [this](TxCarrierPlanContext *carrier) {
            return m_stepSweepPanel && m_stepSweepPanel->fillCarrierPlanContext(carrier);
        });
    }
    Utils::GUIContext::instance()->setMainWindow(this);
    s_instance = this;
}

MainWindow::~MainWindow()
{
    if (TxSessionService *session = TxSessionService::instance())
        session->clearCarrierPlanContextProvider(this);
    if (s_instance == this)
        s_instance = nullptr;
}

Sweep::StepSweepPanel *MainWindow::stepSweepPanel() const
{
    return m_stepSweepPanel;
}

MainWindow *MainWindow::instance()
{
    return s_instance;
}

bool MainWindow::initialize(const QString &, QString *)
{
    ActionManager::setContext(Context(kGlobalContext));
    QSettings *settings = ExtensionSystem::PluginManager::settings();
    if (settings && settings->contains(QLatin1String(kGeometryKey)))
        restoreGeometry(settings->value(QLatin1String(kGeometryKey)).toByteArray());
    else
        resize(1280, 800);
    if (settings && settings->contains(QLatin1String(kStateKey)))
        restoreState(settings->value(QLatin1String(kStateKey)).toByteArray());
    return true;
}

void MainWindow::setOmxBatteryVisible(bool)
{
    // Nothing to show until the status bar carries the device widget.
}

void MainWindow::beginPipelineUpdateSuspension()
{
    const bool first = m_suspensionDepth++ == 0;
    m_suspended = true;
    if (first && TxSessionService::instance())
        TxSessionService::instance()->setUpdatesSuspended(true);
}

void MainWindow::endPipelineUpdateSuspension(bool refresh)
{
    if (m_suspensionDepth <= 0 || --m_suspensionDepth > 0)
        return;
    m_suspended = false;
    if (TxSessionService::instance())
        TxSessionService::instance()->setUpdatesSuspended(false);
    if (refresh)
        refreshTxSession();
}

void MainWindow::syncTxSessionState()
{
    if (TxSessionService *session = TxSessionService::instance())
        session->setSelectedBusiness(BusinessManager::selectedEntryBusiness());
}

void MainWindow::refreshTxSession()
{
    // A suspension begun meanwhile refreshes when it ends.
    TxSessionService *session = TxSessionService::instance();
    if (m_suspended || !session)
        return;
    syncTxSessionState();
    session->requestRefresh();
}

void MainWindow::runWithoutPipelineUpdates(const std::function<void()> &change)
{
    beginPipelineUpdateSuspension();
    if (change)
        change();
    endPipelineUpdateSuspension(false);
}

void MainWindow::extensionsInitialized()
{
    // Other running instances get time to claim their instruments first.
    if (otherInstanceCount() <= 0)
        completeExtensionsInitialization();
    else
        QTimer::singleShot(kStartupGateDelayMs, this, &MainWindow::evaluateStartupDeviceGate);
}

void MainWindow::evaluateStartupDeviceGate()
{
    if (otherInstanceCount() <= 0) {
        DeviceManager::setStartupAutoSelectSuppressed(false, true);
    } else {
        // The USB device with the lowest UID that no other instance owns.
        const QSet<quint64> ownedElsewhere = Utils::InstanceStateRegistry::otherOwnedUsbKeys();
        IDevice *chosen = nullptr;
        quint64 chosenKey = 0;
        const QList<IDevice *> devices = DeviceManager::allDevices();
        for (IDevice *device : devices) {
            const quint64 key = usbKey(device);
            if (key != 0 && !ownedElsewhere.contains(key) && (!chosen || key < chosenKey)) {
                chosen = device;
                chosenKey = key;
            }
        }
        if (chosen) {
            DeviceManager::setCurrentDevice(chosen);
            DeviceManager::setStartupAutoSelectSuppressed(false, false);
        }
    }
    completeExtensionsInitialization();
}

void MainWindow::completeExtensionsInitialization()
{
    show();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QString error;
    if (!m_deviceCoordinator->saveCurrentDeviceProfile(&error))
        qWarning().noquote() << "MainWindow: device profile not saved:" << error;
    if (QSettings *settings = ExtensionSystem::PluginManager::settings()) {
        settings->setValue(QLatin1String(kStateKey), saveState());
        settings->setValue(QLatin1String(kGeometryKey), saveGeometry());
    }
    event->accept();
}

} // namespace Internal
} // namespace Core
