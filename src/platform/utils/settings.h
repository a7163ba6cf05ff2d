#pragma once

#include "utils_global.h"

#include <QString>

#include <memory>

class QSettings;

namespace Utils {

class IHardwareSettings;

// The device connection the program offers at start: the interface ("USB" or "ETH") and
// the Ethernet address and port of the last successful connection, kept in an ini file.
class UTILS_EXPORT Settings
{
public:
    enum HardwareType { DesktopHost = 0, OmxHost = 1 };

    // The newest object becomes the instance; it is cleared again when that object goes.
    // The host is recognised once, here; sysfsRoot is where the portable host's
    // backlight and vibrator are found.
    explicit Settings(const QString &fileName, const QString &sysfsRoot = QStringLiteral("/sys"));
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    static Settings *instance();

    QString getDeviceInterface() const;
    QString getDeviceAddress() const;
    quint16 getDevicePort() const;

    void saveLastSuccessfulUsbConnection();
    void saveLastSuccessfulEthConnection(const QString &ip, quint16 port);

    int hardwareType() const { return m_hardwareType; }
    // The host's backlight, vibration and fan controls; null on a desktop host.
    IHardwareSettings *hardwareSettings() const { return m_hardwareSettings.get(); }

private:
    std::unique_ptr<QSettings> m_store;
    int m_hardwareType = DesktopHost;
    std::unique_ptr<IHardwareSettings> m_hardwareSettings;
};

} // namespace Utils
