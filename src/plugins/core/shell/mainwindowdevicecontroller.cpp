#include "mainwindowdevicecontroller.h"

#include "../devicemanager/devicemanager.h"
#include "../devicemanager/idevice.h"
#include "deviceinfowidget.h"

namespace Core {
namespace Internal {

MainWindowDeviceController::MainWindowDeviceController(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    m_infoWidget = new DeviceInfoWidget(window);
    m_infoWidget->setWarningLoopMode(true);
}

MainWindowDeviceController::~MainWindowDeviceController() = default;

void MainWindowDeviceController::connectDeviceManager()
{
    DeviceManager *manager = DeviceManager::instance();
    if (!manager)
        return;
    connect(manager, &DeviceManager::currentDeviceOpenStateChanged, this,
            &MainWindowDeviceController::onCurrentDeviceOpenStateChanged);
    connect(manager, &DeviceManager::deviceRealTimeStatusUpdated, this,
            &MainWindowDeviceController::onDeviceRealTimeStatusUpdated);
}

void MainWindowDeviceController::onCurrentDeviceOpenStateChanged(bool isOpen)
{
    IDevice *device = DeviceManager::currentDevice();
    if (isOpen) {
        if (!device) {
            resetDeviceDisplay();
            return;
        }
        m_infoWidget->updateDeviceInfo(device->deviceInfo());
        m_lastWarningCode = 0;
        return;
    }
    resetDeviceDisplay();
    if (!device)
        return;
    const DeviceInfo info = device->deviceInfo();
    // A closed USB device is reopened by the device manager; an Ethernet one waits.
    if (info.PhysicalInterface == QLatin1String("ETH") && !info.ConnectionDisplay.isEmpty())
        m_infoWidget->setDeviceStateText(tr("Disconnected") + QStringLiteral(" ETH %1").arg(info.ConnectionDisplay));
    else
        m_infoWidget->setDeviceStateText(tr("Connecting"));
}

void MainWindowDeviceController::onDeviceRealTimeStatusUpdated(DeviceRealTimeStatus status)
{
    IDevice *device = DeviceManager::currentDevice();
    if (!device)
        return;
    // A poll of a device that is no longer current is stale.
    if (status.uidStamp != 0 && status.uidStamp != device->deviceInfo().DeviceUID)
        return;
    m_infoWidget->updateDeviceRealTimeStatus(status);

    const int code = status.warnningCode;
    if (code == 0) {
        m_lastWarningCode = 0;
    } else if (code != m_lastWarningCode) {
        if (device->warningCategory(code) == IDevice::WarningCategory::General)
            m_infoWidget->addWarnningMessage(device->translateShortStrOfWarningCode(code));
        m_lastWarningCode = code;
    }
}

void MainWindowDeviceController::resetDeviceDisplay()
{
    m_infoWidget->updateDeviceInfo(DeviceInfo());
    m_infoWidget->clearWarningQueue();
    m_infoWidget->updateDeviceRealTimeStatus(DeviceRealTimeStatus());
    m_lastWarningCode = 0;
}

} // namespace Internal
} // namespace Core
