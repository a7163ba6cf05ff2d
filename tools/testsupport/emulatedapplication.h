#pragma once

// The application as the tools run it: its plugins started as the host starts them,
// beside the instrument emulator on loopback, with settings of their own in a folder
// the caller gives, and the emulated instrument restored as the last connection.
// Header only: only the tools that link the application's libraries include it.

#include "instrumentcore.h"
#include "loopwait.h"
#include "tcpserver.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/devicemanager/idevice.h>
#include <core/shell/mainwindow.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/settings.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QString>
#include <QTimer>

#include <functional>

namespace TestSupport {

inline PropertySystem::IProperty *property(const char *name)
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    return manager ? manager->getProperty(QLatin1String(name)).data() : nullptr;
}

class EmulatedApplication
{
public:
    // Empty when the main window shows with the emulated instrument open; what went
    // wrong otherwise.
    QString start(const QString &settingsFolder, const QString &pluginFolder)
    {
        const quint16 port = m_server.start(0);
        if (port == 0)
            return QStringLiteral("the instrument emulator cannot listen on 127.0.0.1");
        QCoreApplication *app = QCoreApplication::instance();
        app->setProperty("Kestrava.RestoreLastDeviceConnection", true);
        app->setProperty("Kestrava.SuppressStartupUsbAutoSelect", false);
        app->setProperty("Kestrava.OtherInstanceCount", 0);
        const QDir folder(settingsFolder);
        Utils::Settings deviceSettings(folder.filePath(QStringLiteral("Device.ini")));
        deviceSettings.saveLastSuccessfulEthConnection(QStringLiteral("127.0.0.1"), port);
        ExtensionSystem::PluginManager::setGlobalSettings(
                new QSettings(folder.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat));
        ExtensionSystem::PluginManager::setSettings(
                new QSettings(folder.filePath(QStringLiteral("user.ini")), QSettings::IniFormat));
        m_plugins.setPluginPaths({pluginFolder});
        m_plugins.loadPlugins();
        if (m_plugins.hasErrors())
            return QStringLiteral("the plugins did not all start: ") + m_plugins.errors().join(QStringLiteral("; "));
        using Core::Internal::MainWindow;
        if (!waitFor([] { return MainWindow::instance() && MainWindow::instance()->isVisible(); }, 10000))
            return QStringLiteral("the main window did not show");
        if (!waitFor([] {
                Core::IDevice *device = Core::DeviceManager::currentDevice();
                return device && device->isOpen();
            }, 15000))
            return QStringLiteral("the emulated instrument did not open");
        return {};
    }

    ~EmulatedApplication()
    {
        m_plugins.shutdown();
        ExtensionSystem::PluginManager::setSettings(nullptr);
        ExtensionSystem::PluginManager::setGlobalSettings(nullptr);
        m_server.stop();
    }

    emulator::InstrumentCore &instrument() { return m_instrument; }
    emulator::TcpServer &server() { return m_server; }

private:
    emulator::InstrumentCore m_instrument;
    emulator::TcpServer m_server{m_instrument};
    ExtensionSystem::PluginManager m_plugins;
};

} // namespace TestSupport
