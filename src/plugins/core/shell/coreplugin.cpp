#include "coreplugin.h"

#include "../devicemanager/devicemanager.h"
#include "coreruntimeservices.h"
#include "mainwindow.h"

#include <utils/guicontext.h>

#include <QTimer>

namespace Core {
namespace Internal {

CorePlugin::CorePlugin()
    : m_runtimeServices(new CoreRuntimeServices(this))
{
}

CorePlugin::~CorePlugin()
{
    // The window goes before the services it uses; QObject then deletes the services.
    delete m_mainWindow;
}

bool CorePlugin::initialize(const QString &arguments, QString *errorString)
{
    m_runtimeServices->initialize();
    m_mainWindow = new MainWindow;
    Utils::GUIContext::instance()->setMainWindow(m_mainWindow);
    if (!m_mainWindow->initialize(arguments, errorString))
        return false;
    m_runtimeServices->start();
    return true;
}

bool CorePlugin::extensionsInitialized()
{
    // Runs once the host's call sequence has returned to the event loop.
    if (m_mainWindow)
        QTimer::singleShot(0, m_mainWindow, &MainWindow::extensionsInitialized);
    return true;
}

ExtensionSystem::IPlugin::ShutdownFlag CorePlugin::aboutToShutdown()
{
    DeviceManager::stopStatusUpdates();
    return SynchronousShutdown;
}

} // namespace Internal
} // namespace Core
