#include "settings.h"

#include "hardwaresettings.h"
#include "hostinfo.h"

#include <QSettings>

namespace Utils {

namespace {
Settings *s_instance = nullptr;

const char kInterfaceKey[] = "Device/Interface";
const char kAddressKey[] = "Device/Address";
const char kPortKey[] = "Device/Port";
} // namespace

Settings::Settings(const QString &fileName, const QString &sysfsRoot)
    : m_store(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
    if (HostInfo::isOmxHost()) {
        m_hardwareType = OmxHost;
        m_hardwareSettings = std::make_unique<OmxHardwareSettings>(m_store.get(), sysfsRoot);
    }
    s_instance = this;
}

Settings::~Settings()
{
    if (s_instance == this)
        s_instance = nullptr;
}

Settings *Settings::instance()
{
    return s_instance;
}

QString Settings::getDeviceInterface() const
{
    return m_store->value(QLatin1String(kInterfaceKey), QStringLiteral("USB")).toString();
}

QString Settings::getDeviceAddress() const
{
    return m_store->value(QLatin1String(kAddressKey)).toString();
}

quint16 Settings::getDevicePort() const
{
    bool ok = false;
    const uint port = m_store->value(QLatin1String(kPortKey)).toUInt(&ok);
    return ok && port <= 0xffff ? quint16(port) : quint16(0);
}

void Settings::saveLastSuccessfulUsbConnection()
{
    // The Ethernet address stays: the connection dialog still offers it.
    m_store->setValue(QLatin1String(kInterfaceKey), QStringLiteral("USB"));
    m_store->sync();
}

void Settings::saveLastSuccessfulEthConnection(const QString &ip, quint16 port)
{
    m_store->setValue(QLatin1String(kInterfaceKey), QStringLiteral("ETH"));
    m_store->setValue(QLatin1String(kAddressKey), ip);
    m_store->setValue(QLatin1String(kPortKey), port);
    m_store->sync();
}

} // namespace Utils
