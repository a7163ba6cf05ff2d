#pragma once

#include "../core_global.h"
#include "../txpipeline/deviceinfo.h"

#include <QObject>
#include <QSharedPointer>

namespace Core {

class IDevice;

namespace Internal {

// Carries the current device's state into the application: its feature choices into
// the common device profile, its identity and polled status into the global
// properties, and a successful connection into the settings for the next start.
class CORE_EXPORT DeviceRuntimeBridge : public QObject
{
    Q_OBJECT

public:
    explicit DeviceRuntimeBridge(QObject *parent = nullptr);
    ~DeviceRuntimeBridge() override;

    static DeviceRuntimeBridge *instance();

    // Follows the device manager; without one it stays unconnected.
    void initialize();

signals:
    void deviceConnected(QSharedPointer<Core::DeviceInfo> deviceInfo);

private slots:
    void onDeviceOpenStateChanged(bool isOpen);
    void onDeviceRealTimeStatusUpdated(const Core::DeviceRealTimeStatus &status);

private:
    void refreshDeviceFeatureSpecs();
    void recordLastSuccessfulConnection(IDevice *device);
    void resetRuntimeDeviceState();

    bool m_initialized = false;
};

} // namespace Internal
} // namespace Core
