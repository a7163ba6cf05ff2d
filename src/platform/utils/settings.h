#pragma once

#include "utils_global.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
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

    // Runs a save's file write: by default at once, on the calling thread. The write holds
    // no reference to this object; the getters return what was saved last either way.
    using Writer = std::function<void(std::function<void()> write)>;
    void saveLastSuccessfulUsbConnection(const Writer &writer = {});
    void saveLastSuccessfulEthConnection(const QString &ip, quint16 port, const Writer &writer = {});

    int hardwareType() const { return m_hardwareType; }
    // The host's backlight, vibration and fan controls; null on a desktop host.
    IHardwareSettings *hardwareSettings() const { return m_hardwareSettings.get(); }

private:
    QVariant value(const char *key, const QVariant &fallback = {}) const;
    void save(const QList<QPair<QString, QVariant>> &values, const Writer &writer);

    std::unique_ptr<QSettings> m_store;
    // The connection's keys as last saved, read once at start: a write under way on another
    // thread holds the file's shared state, which the getters then never wait for.
    QHash<QString, QVariant> m_connection;
    int m_hardwareType = DesktopHost;
    std::unique_ptr<IHardwareSettings> m_hardwareSettings;
};

} // namespace Utils
