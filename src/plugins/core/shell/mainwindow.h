#pragma once

#include "../core_global.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

namespace Sweep {
class StepSweepPanel;
}

namespace Core {
namespace Internal {

class DeviceRuntimeProfileCoordinator;
class MainWindowSettingsController;

// The single application window.
class CORE_EXPORT MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window, or null before it is built and after it is destroyed.
    static MainWindow *instance();

    // Restores the saved layout; arguments are the plugin's, passed on unread.
    bool initialize(const QString &arguments, QString *errorString);

    // The portable host's battery gauge lives in the status bar's device widget.
    void setOmxBatteryVisible(bool visible);

    // Bulk changes (device switch, loaded profile, preset) hold TX pipeline
    // updates back. Levels nest; each begin is paired with one end, and a
    // surplus end is ignored.
    void beginPipelineUpdateSuspension();
    void endPipelineUpdateSuspension(bool refresh);
    void runWithoutPipelineUpdates(const std::function<void()> &change);
    bool pipelineUpdatesSuspended() const { return m_suspended; }

    Sweep::StepSweepPanel *stepSweepPanel() const;
    MainWindowSettingsController *settingsController() const { return m_settingsController; }
    // Every user device choice goes through it.
    DeviceRuntimeProfileCoordinator *deviceRuntimeProfileCoordinator() const { return m_deviceCoordinator; }

    // How long the first show waits while other instances of the application run.
    static constexpr int kStartupGateDelayMs = 1200;

public slots:
    // Queued by the plugin once every plugin is initialised: shows the window.
    void extensionsInitialized();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Hands the selected business tab's business to the TX session.
    void syncTxSessionState();
    void refreshTxSession();
    void evaluateStartupDeviceGate();
    void completeExtensionsInitialization();

    QPointer<Sweep::StepSweepPanel> m_stepSweepPanel;
    MainWindowSettingsController *m_settingsController;
    DeviceRuntimeProfileCoordinator *m_deviceCoordinator;
    bool m_suspended = false;
    int m_suspensionDepth = 0;
};

} // namespace Internal
} // namespace Core
