#pragma once

#include <extensionsystem/iplugin.h>

namespace Core {
namespace Internal {

class CoreRuntimeServices;
class MainWindow;

// The Core plugin's entry: brings up the core services and the main window
// before any dependent plugin runs.
class CorePlugin : public ExtensionSystem::IPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quorvel.kestrava" FILE "Core.json")

public:
    CorePlugin();
    ~CorePlugin() override;

    bool initialize(const QString &arguments, QString *errorString) override;
    bool extensionsInitialized() override;
    ShutdownFlag aboutToShutdown() override;

private:
    CoreRuntimeServices *m_runtimeServices;
    MainWindow *m_mainWindow = nullptr;
};

} // namespace Internal
} // namespace Core
