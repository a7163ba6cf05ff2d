#pragma once

#include "utils_global.h"

#include <QObject>

class QSettings;

namespace Utils {

// The controls of the host the program runs on: screen backlight, vibration on
// touch and the host fan. Only the portable host has them; a feature the host
// lacks answers false to its has...() query and ignores its setter.
class UTILS_EXPORT IHardwareSettings : public QObject
{
    Q_OBJECT
public:
    enum FanMode { FanQuiet = 0, FanStandard = 1 };

    using QObject::QObject;

    virtual bool hasBrightnessControl() const = 0;
    // Backlight level 0..255.
    virtual int brightness() const = 0;
    virtual void setBrightness(int level) = 0;

    virtual bool hasVibrationFeedback() const = 0;
    virtual bool vibrationFeedbackEnabled() const = 0;
    virtual void setVibrationFeedbackEnabled(bool enabled) = 0;
    // One short pulse, when vibration feedback is available and on.
    virtual void vibrate() = 0;

    virtual bool hasFanControl() const = 0;
    virtual int fanMode() const = 0;
    virtual void setFanMode(int mode) = 0;

signals:
    void vibrationFeedbackEnabledChanged(bool enabled);
};

// The portable host: backlight and vibrator through the kernel's sysfs classes
// ("class/backlight/<first>" with brightness and max_brightness,
// "class/leds/vibrator" with the transient trigger's activate and duration), the
// fan through the host's tool (applied by the host status service). The
// vibration switch and the fan mode are kept in the given settings store.
class UTILS_EXPORT OmxHardwareSettings : public IHardwareSettings
{
    Q_OBJECT
public:
    OmxHardwareSettings(QSettings *store, const QString &sysfsRoot, QObject *parent = nullptr);

    bool hasBrightnessControl() const override;
    int brightness() const override;
    void setBrightness(int level) override;

    bool hasVibrationFeedback() const override;
    bool vibrationFeedbackEnabled() const override;
    void setVibrationFeedbackEnabled(bool enabled) override;
    void vibrate() override;

    bool hasFanControl() const override;
    int fanMode() const override;
    void setFanMode(int mode) override;

private:
    QString backlightFile(const char *name) const;
    int maxBrightness() const;

    QSettings *m_store;
    QString m_backlightDir;
    QString m_vibratorDir;
};

} // namespace Utils
