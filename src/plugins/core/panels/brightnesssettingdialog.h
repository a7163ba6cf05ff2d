#pragma once

#include "../core_global.h"

#include <controls/dialog.h>

#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QSlider;

namespace Utils {
class IHardwareSettings;
}

// The screen backlight of the portable host: a slider 1..255 and five presets. Every
// value the slider takes is written to the host. A host without backlight control (a
// desktop has no hardware interface at all) leaves the dialog inert, its controls
// disabled.
class CORE_EXPORT BrightnessSettingDialog : public Controls::Dialog
{
    Q_OBJECT

public:
    // The host's interface from Utils::Settings.
    explicit BrightnessSettingDialog(QWidget *parent = nullptr);
    BrightnessSettingDialog(QWidget *parent, Utils::IHardwareSettings *hardware);
    ~BrightnessSettingDialog() override;

    bool hasBrightnessControl() const;
    QSlider *slider() const { return m_slider; }
    QList<QPushButton *> presetButtons() const { return m_presets; }

protected:
    // Shows the host's level without writing it back.
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void onThemeChanged(int theme);

    QPointer<Utils::IHardwareSettings> m_hardware;
    QLabel *m_lowIcon = nullptr;
    QLabel *m_highIcon = nullptr;
    QSlider *m_slider = nullptr;
    QList<QPushButton *> m_presets;
};
