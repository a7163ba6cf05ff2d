#pragma once

#include "../core_global.h"
#include "../txpipeline/deviceinfo.h"

#include <utils/uuid.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QMenu;
class QThread;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Controls {
class MessageDialog;
}

namespace Core {

class DeviceInfoWidget;
class IDevice;
enum class MessageLevel : int;

namespace Internal {

class DeviceRuntimeProfileCoordinator;
class EthConnectDialog;
class OmxRuntimeStatusService;

struct EthConnectAttemptResult
{
    quint16 port = 0;
    bool ok = false;
    QString message;
};

// The main window's device side: the status bar's device information, the Device
// menu, device switches chosen there and the manual Ethernet connect batch (one
// attempt per port, each guarded by a timer), and the portable host's status thread.
class CORE_EXPORT MainWindowDeviceController : public QObject
{
    Q_OBJECT

public:
    MainWindowDeviceController(QWidget *window, QObject *parent = nullptr);
    ~MainWindowDeviceController() override;

    DeviceInfoWidget *deviceInfoWidget() const { return m_infoWidget; }

    void connectDeviceManager();
    void buildDeviceMenu();
    void setRuntimeProfileCoordinator(DeviceRuntimeProfileCoordinator *coordinator);
    void requestDeviceSwitch(IDevice *device);
    void setDesiredFanMode(int mode);

    QMenu *deviceListMenu() const { return m_deviceListMenu; }
    EthConnectDialog *connectDialog() const;
    bool isEthConnectBatchActive() const { return m_batchActive; }

    // Seams for tests; the defaults are 2000 ms and 15000 ms.
    void setEthConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void setAttemptTimeoutMs(int ms) { m_attemptTimeoutMs = ms; }
    // Upper bound of the wait for the status thread at destruction.
    void setStatusThreadStopTimeoutMs(int ms) { m_statusStopTimeoutMs = ms; }

    IDevice *findOrCreateManualEthDevice(const QString &ip, quint16 port, int timeoutMs, bool *created,
                                         QString *error);

signals:
    void ethConnectBatchActiveChanged(bool active);

public slots:
    void openEthConnectDialog();

private slots:
    void onDeviceRealTimeStatusUpdated(Core::DeviceRealTimeStatus status);
    void updateConnectMenu();
    void onConnectActionClicked();
    void onEthConnectRequested(QString ipAddress, QList<quint16> ports);
    void onEthConnectDialogFinished(int result);
    void onDeviceSwitchFinished(Core::IDevice *device, bool opened, QString errorMessage);

private:
    void onSystemMessage(Core::MessageLevel level, const QString &title, const QString &message);
    void onCurrentDeviceOpenStateChanged(bool isOpen);
    void onCurrentDeviceLost(Core::IDevice *device);
    void onSwitchFailed(Core::IDevice *device, const QString &errorMessage);
    void onSwitchPreflightFailed(Core::IDevice *device, const QString &errorMessage);
    void onSwitchProgressChanged(bool inProgress);
    void onAttemptTimeout();
    void startNextAttempt();
    void recordAttemptResult(bool ok, const QString &message);
    void advanceAttempt();
    void finishBatch();
    void resetBatch();
    void removeManualEthDeviceByKey(const QString &key);
    void dropManualDevice(IDevice *device);
    void dropIdleCreatedDevice();
    IDevice *createdManualDevice();
    void setBatchActive(bool active);
    bool coordinatorBusy() const;
    // The bar names an open instrument whose queries time out, and goes back once it answers.
    void showNotResponding(const DeviceInfo &info);
    void onCurrentDeviceRespondingChanged();
    void resetDeviceDisplay();
    // The closed-device text again once no switch or batch runs any more.
    void refreshClosedDeviceState();
    void clearExternalReferenceWarning();
    void startStatusService();
    void stopStatusService();
    void invokeDeviceTemperature(bool valid, double temperature);

    QWidget *m_window = nullptr;
    DeviceInfoWidget *m_infoWidget = nullptr;
    QPointer<Controls::MessageDialog> m_openFailureDialog;
    QPointer<EthConnectDialog> m_connectDialog;
    QMenu *m_deviceListMenu = nullptr;
    IDevice *m_switchTarget = nullptr;
    IDevice *m_createdManualDevice = nullptr;
    Utils::Uuid m_createdManualUuid; // tells the device from another one at the same address
    QPointer<DeviceRuntimeProfileCoordinator> m_coordinator;
    QThread *m_statusThread = nullptr;
    OmxRuntimeStatusService *m_statusService = nullptr;
    QTimer *m_attemptTimer = nullptr;
    QString m_batchAddress;
    QList<quint16> m_batchPorts;
    QList<EthConnectAttemptResult> m_batchResults;
    QString m_attemptKey;
    int m_batchIndex = 0;
    int m_openFailureSuppression = 0;
    bool m_batchActive = false;
    bool m_attemptStarted = false;
    bool m_attemptRecorded = false;
    bool m_attemptFinished = false;
    bool m_attemptCreatedDevice = false;
    bool m_attemptChecked = false; // the open current device was asked whether it answers
    quint64 m_checkSerial = 0;     // a check's answer counts for the attempt that asked
    bool m_lastResultOk = false;
    bool m_errorDialogShowing = false;
    int m_lastErrorCode = 0;
    int m_lastWarningCode = 0;
    bool m_externalReferenceWarningShown = false;
    // Address and port of the Ethernet device whose loss the bar names; empty once another
    // device opens or is tried.
    QString m_lostEthConnection;
    // The general warning the bar shows for the last status that carried one.
    QString m_warningText;
    int m_connectTimeoutMs = 2000;
    int m_attemptTimeoutMs = 15000;
    int m_statusStopTimeoutMs = 5000;
};

} // namespace Internal
} // namespace Core
