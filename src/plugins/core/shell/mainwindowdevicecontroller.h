#pragma once

#include "../core_global.h"
#include "../txpipeline/deviceinfo.h"

#include <QObject>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Core {

class DeviceInfoWidget;

namespace Internal {

// The main window's device side. For now it owns the status bar's device
// information and keeps it in step with the device manager: the open device's
// identity, its status polls and its warnings.
class CORE_EXPORT MainWindowDeviceController : public QObject
{
    Q_OBJECT

public:
    MainWindowDeviceController(QWidget *window, QObject *parent = nullptr);
    ~MainWindowDeviceController() override;

    DeviceInfoWidget *deviceInfoWidget() const { return m_infoWidget; }

    void connectDeviceManager();

private slots:
    void onDeviceRealTimeStatusUpdated(Core::DeviceRealTimeStatus status);

private:
    void onCurrentDeviceOpenStateChanged(bool isOpen);
    void resetDeviceDisplay();

    QWidget *m_window = nullptr;
    DeviceInfoWidget *m_infoWidget = nullptr;
    int m_lastWarningCode = 0;
};

} // namespace Internal
} // namespace Core
