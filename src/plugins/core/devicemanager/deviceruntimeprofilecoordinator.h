#pragma once

#include "../core_global.h"
#include "runtimeprofile.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class QThread;
class QTimer;

namespace Core {

class IDevice;

namespace Internal {

class MainWindow;
class MainWindowSettingsController;

// Makes the control state follow the user's choice of instrument: the state of the device
// left is saved to its own profile file and the chosen device's file is loaded once it is
// open. An Ethernet device that is already open elsewhere is pinged first.
class CORE_EXPORT DeviceRuntimeProfileCoordinator : public QObject
{
    Q_OBJECT

public:
    DeviceRuntimeProfileCoordinator(MainWindow *mainWindow, MainWindowSettingsController *settingsController,
                                    QObject *parent = nullptr);
    ~DeviceRuntimeProfileCoordinator() override;

    bool requestSwitch(IDevice *device, QString *errorText);
    bool abortSwitch(QString *errorText);
    bool saveCurrentDeviceProfile(QString *errorText);
    // The state taken now, its file written by the session writer (sessionwriter.h); a
    // failure there reaches `failed` on that thread, with the file's path.
    void saveCurrentDeviceProfileLater(std::function<void(const QString &path, const QString &error)> failed);

    // A device switch, its Ethernet ping pre-flight or the save of the state it leaves is running.
    bool isBusy() const { return m_switchInProgress || m_pingInProgress || m_savingBeforeSwitch; }

    static RuntimeProfileDeviceContext deviceContext(IDevice *device);
    // Empty for a device without a UID.
    static QString profilePath(IDevice *device);

    // How long the pre-flight ping may take before it counts as unreachable (2000 ms).
    void setPingGuardInterval(int ms);

signals:
    void switchFailed(Core::IDevice *device, QString errorMessage);
    void switchPreflightFailed(Core::IDevice *device, QString errorMessage);
    void switchProgressChanged(bool inProgress);

private:
    void startEthPing(IDevice *device);
    // Ends the running ping process, if any; its outcome is no longer taken up.
    void stopPingProcess();
    void handlePingResult(bool success, const QString &detail);
    void clearPingState();
    bool beginSwitch(IDevice *device, QString *errorText);
    // The switch itself, once the state it leaves is saved.
    bool startSwitch(IDevice *device, QString *errorText, bool progressShown);
    void finishSwitch(bool refresh);
    // With `later` the file is written by the session writer, and every outcome reaches
    // `later` (on that thread, or at once here).
    bool saveDeviceProfile(IDevice *device, QString *errorText,
                           std::function<void(bool saved, const QString &error)> later = {});
    // The file written by the session writer; `then` runs here on the GUI thread with the
    // outcome, unless abortSwitch came first.
    void saveThen(IDevice *device, std::function<void(bool saved, const QString &error)> then);
    // With outputOff the profile's RF and MOD switches are restored off.
    bool restoreDeviceProfile(IDevice *device, bool outputOff);
    void scheduleRollback(IDevice *source);

    void onDeviceSwitchFinished(Core::IDevice *device, bool opened, const QString &errorMessage);
    void onDeviceSwitchInvalidated(qulonglong requestId, Core::IDevice *device, const QString &reason);
    void onRuntimeFallbackSelectionRequested(Core::IDevice *device);
    void onCurrentDeviceLost(Core::IDevice *device);

    QPointer<MainWindow> m_mainWindow;
    QPointer<MainWindowSettingsController> m_settingsController;
    IDevice *m_trackedDevice = nullptr;
    IDevice *m_sourceDevice = nullptr;
    IDevice *m_targetDevice = nullptr;
    quint64 m_switchRequestId = 0;
    bool m_switchInProgress = false;
    // The ping is started and waited for on a thread of its own: starting a process (the
    // program's lookup, the fork of a large process) takes the window's thread too long.
    QThread *m_pingThread;
    QObject *m_pingContext; // lives in m_pingThread; owns the running ping process
    quint64 m_pingSerial = 0; // numbers the pings: an outcome of an earlier one is dropped
    QTimer *m_pingGuardTimer;
    QString m_pingTargetUid;
    QString m_pingAddress;
    quint16 m_pingPort = 0;
    bool m_pingInProgress = false;
    bool m_profileTrackingStarted = false;
    bool m_adoptCurrentState = false;
    bool m_rollingBack = false;
    // The state being left is on its way to the disk; the switch goes on once it is there.
    bool m_savingBeforeSwitch = false;
    // Numbers the saves whose outcome a switch waits for: an aborted one is not taken up.
    quint64 m_saveSerial = 0;
    // Profile files that were to be replaced but could not be copied away: path and the
    // copy's suffix. They are not written over until a copy succeeds.
    QHash<QString, QString> m_unkeptProfiles;
    // Instruments lost while current (profile path, or endpoint without a UID); the
    // next time one opens it gets its session back with the output off.
    QSet<QString> m_lostDevices;
    // Profiles handed to the session writer and not yet written: what a read meanwhile gets.
    struct PendingProfiles;
    const std::shared_ptr<PendingProfiles> m_pendingProfiles;
};

} // namespace Internal
} // namespace Core
