#pragma once

#include "../businesses/panel.h"

class EnumTextButton;
class LabelButton;
class QGroupBox;
class QLineEdit;
class QTimer;

namespace PropertySystem {
class IProperty;
}

// The "General Settings" page: the instrument settings that belong to no output mode.
// Most controls are bound to the common device settings' properties; the system clock
// output goes with the session's next request and reads the instrument's report once that
// request has ended; the low-power switch and (in debug mode) the fan talk to the current
// device, where their state lives.
class CORE_EXPORT DeviceSettingPanel : public Core::Panel
{
    Q_OBJECT

public:
    // Debug mode ("Debug/DebugMode") is read once from settingsFile, by default
    // "../configuration/Settings.ini".
    explicit DeviceSettingPanel(QWidget *parent = nullptr, const QString &settingsFile = QString());
    ~DeviceSettingPanel() override;

    bool isLowPowerEnabled() const;
    // A click on the button, as the user makes it, when the state differs.
    void triggerLowPower(bool on);
    void triggerSystemClockOut(bool on);

    bool isBtnEnabledChecked() const override { return false; }
    void setBtnEnabledChecked(bool) override {}
    void triggerBtnEnabledChecked(bool) override {}
    void onDataStatusChanged(int) override {}

    bool debugMode() const { return m_debugMode; }
    // How long the system clock output shows the requested state before the device's
    // report decides (1000 ms), at the least: until the request carrying it has ended.
    void setSystemClockOutReadbackInterval(int ms);
    bool systemClockOutReadbackPending() const { return m_readbackPending; }

    // As narrow as one column of its groups: narrower than two, it shows them in one.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void initializeLayout();
    // The groups in two columns where the page's width holds them, else in one.
    void arrangeGroups();
    void initializeBindings();
    void bindNumericButton(LabelButton *button, PropertySystem::IProperty *property);
    void bindToggleButton(LabelButton *button, PropertySystem::IProperty *property);
    static void updateToggleButton(LabelButton *button, bool on);
    void initializeSystemClockOutShortcut();
    void applySystemClockOut(bool on);
    void refreshSystemClockOut();
    void finishPendingSystemClockOutReadback();
    void cancelPendingSystemClockOutReadback();
    void setSystemClockOutInteractionBlocked(bool blocked);
    void initializeLowPowerControl();
    void applyLowPowerControl(bool on);
    void refreshLowPowerControl();
    void initializeFanControl();
    void applyFanMode(int value);
    void applyFanAutoThresholdCelsius();
    void refreshFanControl();

    QList<QGroupBox *> m_groups; // in reading order
    int m_columns = 0; // 0: not placed yet
    EnumTextButton *m_refClockSourceBtn = nullptr;
    LabelButton *m_refClockFreqBtn = nullptr;
    LabelButton *m_systemClockOutBtn = nullptr;
    EnumTextButton *m_triggerSourceBtn = nullptr;
    EnumTextButton *m_triggerActionBtn = nullptr;
    EnumTextButton *m_triggerEdgeBtn = nullptr;
    EnumTextButton *m_triggerOutSourceBtn = nullptr;
    EnumTextButton *m_triggerOutActionBtn = nullptr;
    EnumTextButton *m_triggerOutEdgeBtn = nullptr;
    LabelButton *m_triggerOutStateBtn = nullptr;
    EnumTextButton *m_rfPortBtn = nullptr;
    EnumTextButton *m_loModeBtn = nullptr;
    LabelButton *m_lowPowerBtn = nullptr;
    QGroupBox *m_fanGroup = nullptr;
    EnumTextButton *m_fanModeBtn = nullptr;
    QLineEdit *m_fanAutoThresholdEdit = nullptr;
    QTimer *m_readbackTimer = nullptr;
    bool m_readbackPending = false;
    bool m_pendingSystemClockOut = false;
    bool m_debugMode = false;
};
