#include "coreplugin.h"

#include "../devicemanager/devicemanager.h"
#include "coreruntimeservices.h"
#include "mainwindow.h"

#include <utils/guicontext.h>
#include <utils/postedcall.h>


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
    // Runs once the host's call sequence has returned to the event loop, ahead of the
    // events start-up left waiting there: every widget made asks to be polished, the
    // hidden pages and dialogs too. The window then shows first and polishes only what
    // it shows; the rest follows after.
    if (m_mainWindow)
        Utils::postCall(m_mainWindow, [window = m_mainWindow] { window->extensionsInitialized(); },
                        Qt::HighEventPriority);
    return true;
}

ExtensionSystem::IPlugin::ShutdownFlag CorePlugin::aboutToShutdown()
{
    DeviceManager::stopStatusUpdates();
    return SynchronousShutdown;
}

} // namespace Internal
} // namespace Core
