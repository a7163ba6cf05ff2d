/*
 * Reads the connection keys from the ini file once into m_connection and answers the getters from
 * that copy. A save updates the copy first and then the file, either directly through m_store or
 * in a closure handed to the caller's writer. The constructor also sets up the hardware controls
 * on a matching host and registers the object as the instance.
 */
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
        // m_store is declared before m_hardwareSettings and so destroyed after it; the plain
        // pointer passed here stays valid for that object's whole life.
        m_hardwareSettings = std::make_unique<OmxHardwareSettings>(m_store.get(), sysfsRoot);
    }
    for (const char *key : {kInterfaceKey, kAddressKey, kPortKey}) {
        const QVariant stored = m_store->value(QLatin1String(key));
        // A key absent from the file stays out of the hash, so that value() can return its
        // fallback, such as "USB" for the interface.
        if (stored.isValid())
            m_connection.insert(QLatin1String(key), stored);
    }
    s_instance = this;
}

Settings::~Settings()
{
    // An older object destroyed after a newer one was made must leave the newer one registered.
    if (s_instance == this)
        s_instance = nullptr;
}

Settings *Settings::instance()
{
    return s_instance;
}

QVariant Settings::value(const char *key, const QVariant &fallback) const
{
    return m_connection.value(QLatin1String(key), fallback);
}

QString Settings::getDeviceInterface() const
{
    return value(kInterfaceKey, QStringLiteral("USB")).toString();
}

QString Settings::getDeviceAddress() const
{
    return value(kAddressKey).toString();
}

quint16 Settings::getDevicePort() const
{
    // A missing or non-numeric entry leaves ok false and gives 0, and so does a number beyond 16
    // bits: 70000 becomes 0 instead of wrapping to 4464.
    bool ok = false;
    const uint port = value(kPortKey).toUInt(&ok);
    return ok && port <= 0xffff ? quint16(port) : quint16(0);
}

void Settings::saveLastSuccessfulUsbConnection(const Writer &writer)
{
    // The Ethernet address stays: the connection dialog still offers it.
    save({{QLatin1String(kInterfaceKey), QStringLiteral("USB")}}, writer);
}

void Settings::saveLastSuccessfulEthConnection(const QString &ip, quint16 port, const Writer &writer)
{
    save({{QLatin1String(kInterfaceKey), QStringLiteral("ETH")},
          {QLatin1String(kAddressKey), ip},
          {QLatin1String(kPortKey), port}},
         writer);
}

void Settings::save(const QList<QPair<QString, QVariant>> &values, const Writer &writer)
{
    for (const auto &value : values)
        m_connection.insert(value.first, value.second);
    if (!writer) {
        for (const auto &value : values)
            m_store->setValue(value.first, value.second);
        // Without this QSettings would write the file at some later time.
        m_store->sync();
        return;
    }
    // An object of the writing thread's own; objects of one file share what they hold.
    writer([file = m_store->fileName(), values] {
        QSettings stored(file, QSettings::IniFormat);
        for (const auto &value : values)
            stored.setValue(value.first, value.second);
        stored.sync();
    });
}

} // namespace Utils
