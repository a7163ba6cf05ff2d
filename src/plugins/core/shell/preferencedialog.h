#pragma once

#include "../core_global.h"

#include <controls/dialog.h>

class EnumTextButton;
class LabelButton;

namespace Utils {
class IHardwareSettings;
}

// The host's preferences: backlight level and automatic backlight, fan mode and
// vibration feedback (portable host only), screen lock and "Auto Mod". It only
// reports what the user changes; the main window applies it and pushes the state back.
class CORE_EXPORT PreferenceDialog : public Controls::Dialog
{
    Q_OBJECT

public:
    // The host as Utils::Settings recognised it.
    explicit PreferenceDialog(QWidget *parent = nullptr);
    // A given host: its hardware type and controls (null on a desktop host).
    PreferenceDialog(QWidget *parent, int hardwareType, Utils::IHardwareSettings *hardware);

    // Sets the switches and the fan choice without emitting anything, and reads the
    // backlight level again.
    void updateState(bool autoBrightness, bool vibrationFeedback, bool screenLock, bool autoModOn, int fanMode);

    // "%1%" of a backlight level 0..255, rounded half up and kept within 0..100.
    static QString brightnessText(int level);

    LabelButton *button(const char *objectName) const;
    EnumTextButton *fanModeButton() const { return m_fanMode; }

signals:
    void autoBrightnessEnableChanged(bool isEnabled);
    void autoModOnEnableChanged(bool isEnabled);
    void vibrationFeedbackEnableChanged(bool isEnabled);
    void screenLockEnableChanged(bool isEnabled);
    void fanModeChanged(int mode);
    void brightnessSettingRequested();

protected slots:
    void onShowBrightnessDialog();

private:
    void build(int hardwareType);
    LabelButton *addSwitch(const char *name, const QString &formText, int row, int column);
    void refreshBrightness();

    Utils::IHardwareSettings *m_hardware = nullptr;
    LabelButton *m_vibrationFeedback = nullptr;
    LabelButton *m_screenLock = nullptr;
    LabelButton *m_autoModOn = nullptr;
    LabelButton *m_autoBright = nullptr;
    LabelButton *m_brightness = nullptr;
    EnumTextButton *m_fanMode = nullptr;
};
