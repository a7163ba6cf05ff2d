#pragma once

#include "utils_global.h"

#include <QString>

#include <memory>

class QSettings;

namespace Utils {

// The device connection the program offers at start: the interface ("USB" or "ETH") and
// the Ethernet address and port of the last successful connection, kept in an ini file.
class UTILS_EXPORT Settings
{
public:
    // The newest object becomes the instance; it is cleared again when that object goes.
    explicit Settings(const QString &fileName);
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    static Settings *instance();

    QString getDeviceInterface() const;
    QString getDeviceAddress() const;
    quint16 getDevicePort() const;

    void saveLastSuccessfulUsbConnection();
    void saveLastSuccessfulEthConnection(const QString &ip, quint16 port);

private:
    std::unique_ptr<QSettings> m_store;
};

} // namespace Utils
