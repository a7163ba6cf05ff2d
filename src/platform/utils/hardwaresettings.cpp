/*
 * Drives the backlight and the vibrator through sysfs attribute files and keeps the vibration and
 * fan choices in a QSettings store. The constructor picks the device folders once; an empty folder
 * name then means the device is absent, and calls that need it return neutral values or do
 * nothing. Callers use levels from 0 to 255, scaled to the driver's own maximum, which is read
 * anew on each call. The store is used without a null check and must outlive this object.
 */
#include "hardwaresettings.h"

#include "hostinfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace Utils {

namespace {

const char kVibrationKey[] = "Host/VibrationFeedback";
const char kFanModeKey[] = "Host/FanMode";
constexpr int kPulseMs = 30;

// A whole number held in a sysfs attribute, -1 when it cannot be read.
int readNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    return ok ? value : -1;
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // QFile buffers writes, so a value the driver refuses may show as an error only at flush().
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush())
        return true;
    qWarning().noquote() << QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
}

} // namespace

OmxHardwareSettings::OmxHardwareSettings(QSettings *store, const QString &sysfsRoot, QObject *parent)
    : IHardwareSettings(parent)
    , m_store(store)
{
    const QDir backlights(sysfsRoot + QStringLiteral("/class/backlight"));
    // Sorted by name, so that the choice among several backlights does not depend on directory
    // order.
    const QStringList names = backlights.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (!names.isEmpty())
        m_backlightDir = backlights.filePath(names.first());
    const QString vibrator = sysfsRoot + QStringLiteral("/class/leds/vibrator");
    if (QFile::exists(vibrator + QStringLiteral("/activate")))
        m_vibratorDir = vibrator;
}

QString OmxHardwareSettings::backlightFile(const char *name) const
{
    return m_backlightDir + QLatin1Char('/') + QLatin1String(name);
}

int OmxHardwareSettings::maxBrightness() const
{
    return m_backlightDir.isEmpty() ? -1 : readNumber(backlightFile("max_brightness"));
}

bool OmxHardwareSettings::hasBrightnessControl() const
{
    return maxBrightness() > 0;
}

int OmxHardwareSettings::brightness() const
{
    const int max = maxBrightness();
    const int raw = max > 0 ? readNumber(backlightFile("brightness")) : -1;
    // An unreadable level reads as 0, the same as a backlight turned fully down.
    if (raw < 0)
        return 0;
    // With a maximum of 100, raw 50 is 127.5 and rounds to 128; setBrightness(128) gives 50.2 and
    // writes 50 again.
    return qBound(0, int(std::lround(raw * 255.0 / max)), 255);
}

void OmxHardwareSettings::setBrightness(int level)
{
    const int max = maxBrightness();
    if (max <= 0)
        return;
    // A small range loses low levels: with a maximum of 10, level 16 writes 1, but levels up to 12
    // round to 0.
    const int raw = int(std::lround(qBound(0, level, 255) * double(max) / 255.0));
    writeText(backlightFile("brightness"), QByteArray::number(raw));
}

bool OmxHardwareSettings::hasVibrationFeedback() const
{
    return !m_vibratorDir.isEmpty();
}

bool OmxHardwareSettings::vibrationFeedbackEnabled() const
{
    return m_store->value(QLatin1String(kVibrationKey), false).toBool();
}

void OmxHardwareSettings::setVibrationFeedbackEnabled(bool enabled)
{
    // An unchanged value neither touches the store nor emits the signal.
    if (enabled == vibrationFeedbackEnabled())
        return;
    m_store->setValue(QLatin1String(kVibrationKey), enabled);
    m_store->sync();
    emit vibrationFeedbackEnabledChanged(enabled);
}

void OmxHardwareSettings::vibrate()
{
    if (!hasVibrationFeedback() || !vibrationFeedbackEnabled())
        return;
    // The duration goes first because activating starts a pulse of that length; if it cannot be
    // written, no pulse is started.
    if (writeText(m_vibratorDir + QStringLiteral("/duration"), QByteArray::number(kPulseMs)))
        writeText(m_vibratorDir + QStringLiteral("/activate"), "1");
}

bool OmxHardwareSettings::hasFanControl() const
{
    return !QStandardPaths::findExecutable(QLatin1String(HostInfo::OmxHostTool)).isEmpty();
}

int OmxHardwareSettings::fanMode() const
{
    const int mode = m_store->value(QLatin1String(kFanModeKey), int(FanQuiet)).toInt();
    // A stored value that is neither mode, such as one edited by hand, reads as quiet.
    return mode == FanStandard ? FanStandard : FanQuiet;
}

void OmxHardwareSettings::setFanMode(int mode)
{
    if (mode != FanQuiet && mode != FanStandard) {
        qWarning() << "Ignoring unknown host fan mode" << mode;
        return;
    }
    m_store->setValue(QLatin1String(kFanModeKey), mode);
    // Only the choice is stored here; no fan command is run.
    m_store->sync();
}

} // namespace Utils
