#pragma once

#include "../core_global.h"
#include "../platform/platformruntimestatus.h"
#include "../txpipeline/deviceinfo.h"
#include "responsivelayout.h"

#include <QStringList>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QTimer;
QT_END_NAMESPACE

namespace Controls {
class Battery;
}

namespace Core {

class StateLabel;

// The application's own version, as the status bar and the about dialog show it.
CORE_EXPORT QString applicationVersionText();

// The one tab-separated line that "Copy Device Info" puts on the clipboard, in the
// status bar and in the about dialog alike. The three texts are what the caller
// shows for the hardware version, the device API and the application.
CORE_EXPORT QString formatDeviceInfoCopyText(const DeviceInfo &info, const QString &hardwareText,
                                             const QString &apiText, const QString &guiText);

// The one-line device summary in the main window's status bar. It is fed by the
// device controller and shows nothing it was not given.
class CORE_EXPORT DeviceInfoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceInfoWidget(QWidget *parent = nullptr);
    ~DeviceInfoWidget() override;

    // "major.minor.patch" from bits 16-31, 8-15 and 0-7.
    static QString parseVersion(uint version);

    void updateDeviceInfo(const Core::DeviceInfo &info);
    void updateDeviceRealTimeStatus(const Core::DeviceRealTimeStatus &status);
    void updatePlatformRuntimeStatus(const Core::PlatformRuntimeStatus &status);
    void setDeviceStateText(const QString &text);

    void addWarnningMessage(const QString &text);
    void removeWarnningMessage(const QString &text);
    void clearWarningQueue();
    void setWarningLoopMode(bool loop);
    QString currentWarning() const { return m_currentWarning; }
    QStringList warningQueue() const { return m_warningQueue; }

    void applyDisplayMode(Core::DeviceInfoDisplayMode mode);
    Core::DeviceInfoDisplayMode displayMode() const { return m_displayMode; }

    void setOmxBatteryVisible(bool visible);
    bool isPortableHostLayout() const { return m_portableHost; }

    // The clipboard text of the context menu's copy action.
    QString formatCopiedDeviceInfo() const;

    // How often the warning queue and the portable host's temperature text turn
    // (3000 ms and 2000 ms); tests shorten them.
    void setWarningIntervalMs(int ms);
    int warningIntervalMs() const { return m_warningIntervalMs; }
    void setTemperatureToggleIntervalMs(int ms);

    static constexpr int kWarningIntervalMs = 3000;
    static constexpr int kTemperatureToggleIntervalMs = 2000;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showNextWarningMessage();

private:
    void buildUi();
    void buildOmxUi();
    QHBoxLayout *buildStateLabel();
    QHBoxLayout *buildIdentityGroup();
    QWidget *buildStatusArea();
    QWidget *buildTemperatureGroup(const QString &unitText);
    QWidget *wrapUid();
    QWidget *buildLinkGroup();
    void updateDeviceConnectionSummary(bool connected);
    void updateGnssIndicator();
    void updateInterfaceIndicator();
    void updateThroughputDisplay(uint bytesPerSecond);
    void updateRloIndicatorVisibility();
    void updateDisplayedTemperature();
    void setTemperatureDisplay(const QString &value, const QString &unit);
    void updateTemperatureLabelWidth(const QString &text);
    void updateOmxBatteryDisplay(const Core::PlatformRuntimeStatus &status);
    void updateBatteryTheme();
    void updateWarningLabelText();
    void relayoutDynamicGroup();
    void repolishState();
    void setInterfaceSeparatorVisibility();
    QString convertDeviceName(ushort model) const;

    bool m_portableHost = false;
    bool m_batteryVisible = false;
    QMenu *m_contextMenu = nullptr;

    StateLabel *m_state = nullptr;
    QWidget *m_statusArea = nullptr;
    QLabel *m_warning = nullptr;
    QWidget *m_dynamicGroup = nullptr;
    QLabel *m_rlo = nullptr;
    QLabel *m_bandwidth = nullptr;
    QWidget *m_identityGroup = nullptr;
    QLabel *m_uid = nullptr;
    QLabel *m_model = nullptr;
    QLabel *m_hardware = nullptr;
    QLabel *m_mfw = nullptr;
    QLabel *m_ffw = nullptr;
    QLabel *m_api = nullptr;
    QLabel *m_gui = nullptr;
    QFrame *m_interfaceLine = nullptr;
    QLabel *m_gnss = nullptr;
    QLabel *m_interface = nullptr;
    QLabel *m_temperature = nullptr;
    QLabel *m_temperatureUnit = nullptr;
    QWidget *m_batteryGroup = nullptr;
    Controls::Battery *m_battery = nullptr;
    QLabel *m_batteryPercentLabel = nullptr;
    QLabel *m_batteryStatus = nullptr;

    QStringList m_warningQueue;
    QTimer *m_warningTimer = nullptr;
    QTimer *m_temperatureToggleTimer = nullptr;
    bool m_warningLoopMode = false;
    QString m_currentWarning;
    DeviceInfo m_deviceInfo;
    DeviceInfoDisplayMode m_displayMode = DeviceInfoDisplayMode::Full;
    QString m_apiVersionText;
    int m_batteryPercent = -1;
    int m_temperatureBaseWidth = 0;
    uint m_lockOutCode = 0;
    quint32 m_underruns = 0;
    bool m_gnssLocked = false;
    enum class GnssShown { Nothing, Locked, Unlocked, UnlockedOnDark };
    GnssShown m_gnssShown = GnssShown::Nothing;
    bool m_showCpuTemperature = false;
    double m_deviceTemperature = -100.0;
    double m_cpuTemperature = -100.0;
    int m_warningIntervalMs = kWarningIntervalMs;
};

} // namespace Core
