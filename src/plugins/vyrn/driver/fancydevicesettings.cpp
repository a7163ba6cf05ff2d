/*
 * Builds the lists of selectable options for clock source, LO mode, RF port, trigger and clock
 * output, and carries settings between the application and the instrument. Clock, fan and GPIO
 * changes run under m_mutex, need a ready device and do not store a value the library refuses, so
 * the stored copies follow the instrument. Fan, low-power and GPIO queries answer from those
 * copies, while clock and GNSS queries ask the instrument itself. The option lists must be built
 * before GNSS is configured, because that call switches the XPPS trigger option.
 */
#include "fancydevice.h"

#include "deviceidentity.h"
#include "drivertext.h"
#include "identifiers.h"

#include <core/txpipeline/devicefeatureids.h>

#include <QDebug>

#include <limits>

namespace Vyrn {

using namespace Core::FeatureIds;

// The unique_ptr in m_ownedSpecs keeps each spec at a fixed address, so the returned pointer stays
// valid when the vector grows. Callers wrap the literal in QT_TRANSLATE_NOOP because tr() receives
// a variable here, which the string extraction cannot see.
const Core::IDevice::FeatureSpec *FancyDevice::ownSpec(Utils::Id id, const char *text)
{
    m_ownedSpecs.push_back(std::make_unique<FancyFeatureSpec>(id, Text::tr(text)));
    return m_ownedSpecs.back().get();
}

void FancyDevice::buildFeatureSpecs()
{
    m_refClockSourceSpecs = {ownSpec(ReferenceClockSourceInternal, QT_TRANSLATE_NOOP("FancyDevice", "Internal CLK")),
                             ownSpec(ReferenceClockSourceExternal, QT_TRANSLATE_NOOP("FancyDevice", "External CLK"))};
    m_loModeSpecs = {ownSpec(LoModeAuto, QT_TRANSLATE_NOOP("FancyDevice", "Auto")),
                     ownSpec(LoModeLowPhaseNoise, QT_TRANSLATE_NOOP("FancyDevice", "Low PhaseNoise")),
                     ownSpec(LoModeLowSpur, QT_TRANSLATE_NOOP("FancyDevice", "Low Spur"))};
    // These two specs are members of the device, so they bypass m_ownedSpecs.
    m_rfPortSpecs = {&m_rfPortStandardSpec, &m_rfPortHighPowerSpec};
    m_triggerSourceSpecs = {ownSpec(TriggerSourceBus, QT_TRANSLATE_NOOP("FancyDevice", "Bus")),
                            ownSpec(TriggerSourceExternal, QT_TRANSLATE_NOOP("FancyDevice", "External"))};
    // Offered once a poll finds GNSS locked with XPPS on.
    m_xppsSpec = m_ownedSpecs.emplace_back(std::make_unique<FancyFeatureSpec>(TriggerSourceXPps, Text::tr("XPPS"), false))
                     .get();
    // The entry stays in the list even while disabled; only its flag changes later, through
    // m_xppsSpec.
    m_triggerSourceSpecs.append(m_xppsSpec);
    m_sysClockOutSpecs = {ownSpec(Ids::SystemClockOutDisable, QT_TRANSLATE_NOOP("FancyDevice", "Disable")),
                          ownSpec(Ids::SystemClockOutEnable, QT_TRANSLATE_NOOP("FancyDevice", "Enable"))};
}

QList<const Core::IDevice::FeatureSpec *> FancyDevice::refClockSourceSpecs()
{
    return m_refClockSourceSpecs;
}

QList<const Core::IDevice::FeatureSpec *> FancyDevice::loModeSpecs()
{
    return m_loModeSpecs;
}

QList<const Core::IDevice::FeatureSpec *> FancyDevice::rfPortSpecs()
{
    return m_rfPortSpecs;
}

// XPPS is offered while GNSS is locked with XPPS on; each poll updates that.
QList<const Core::IDevice::FeatureSpec *> FancyDevice::triggerSourceSpecs()
{
    return m_triggerSourceSpecs;
}

QList<const Core::IDevice::FeatureSpec *> FancyDevice::sysClockOutSpecs()
{
    return m_sysClockOutSpecs;
}

QList<const Core::IDevice::FeatureSpec *> FancyDevice::modeSpecs()
{
    return {};
}

bool FancyDevice::queryGnssSettings(Core::GnssSettings *out)
{
    if (!out || !m_open)
        return false;
    QMutexLocker locker(&m_mutex);
    // No query is made while a stream is being sent, or flows to a responding instrument; the
    // caller then gets false and its record is left untouched.
    if (sendsAreTheProbe() || !m_handle)
        return false;
    gnss_settings record = {};
    // Only a negative status is a failure; a positive one is a warning and the record is still
    // used.
    if (keepStatus(device_query_gnss(&m_handle, &record)) < 0)
        return false;
    out->antenna = record.antenna;
    out->xppsEnabled = record.xpps_enabled != 0;
    out->xppsFrequencyHz = record.xpps_frequency;
    out->ppsDelay = record.pps_delay;
    return true;
}

bool FancyDevice::configureGnssSettings(const Core::GnssSettings &settings)
{
    if (!m_open)
        return false;
    QMutexLocker locker(&m_mutex);
    if (sendsAreTheProbe() || !m_handle)
        return false;
    m_gnssSettings.antenna = settings.antenna;
    m_gnssSettings.xpps_enabled = settings.xppsEnabled;
    m_gnssSettings.xpps_frequency = float(settings.xppsFrequencyHz);
    m_gnssSettings.pps_delay = float(settings.ppsDelay);
    // Uses the lock state of the last poll: with XPPS just switched on but locked still 0, the
    // trigger stays disabled until a poll finds the lock.
    m_xppsSpec->setEnabled(m_gnssSettings.xpps_enabled == 1 && m_gnssData.locked == 1);
    return keepStatus(device_config_gnss(&m_handle, &m_gnssSettings)) >= 0;
}

bool FancyDevice::queryReferenceClock(ReferenceClockState *out)
{
    if (!out)
        return false;
    QMutexLocker locker(&m_mutex);
    if (!isReady())
        return false;
    // Working on locals seeded from the stored values means a failed query leaves the members as
    // they were.
    quint8 source = m_refClockSourceCode;
    double frequency = m_refClockFrequency;
    quint8 clockOut = m_systemClockOut;
    quint8 locked = 0;
    const int status = keepStatus(device_query_clock(&m_handle, &source, &frequency, &clockOut, &locked));
    if (status < 0) {
        qWarning() << "device_query_clock failed" << status;
        return false;
    }
    m_refClockSourceCode = source;
    m_refClockFrequency = frequency;
    m_systemClockOut = clockOut == 1;
    // Reset first, so an id left over in the caller's struct does not go into the lookup.
    out->source = Utils::Id();
    Tables::refClockSourceCodes().findId(source, &out->source);
    out->frequency = frequency;
    out->systemClockOut = clockOut == 1;
    out->locked = locked == 1;
    return true;
}

bool FancyDevice::configureSystemClockOut(bool on)
{
    QMutexLocker locker(&m_mutex);
    if (!isReady())
        return false;
    if (on == m_systemClockOut)
        return true;
    qDebug() << "device_config_clock: RefClockSource=" << m_refClockSourceCode
             << " RefClockFrequency=" << m_refClockFrequency << " SystemClockOut=" << on;
    // The library call takes all three clock values together, so the stored source and frequency
    // are sent again along with the new output state.
    const int status = keepStatus(device_config_clock(&m_handle, m_refClockSourceCode, m_refClockFrequency, on));
    if (status < 0) {
        qWarning() << "device_config_clock failed" << status;
        return false;
    }
    m_systemClockOut = on;
    m_heldSettings.systemClockOut = on; // what the instrument holds, for a put-back
    publishAccount();
    return true;
}

bool FancyDevice::queryFanMode(Core::FanMode *out)
{
    // Reads the atomic without m_mutex, so it does not wait for a running poll.
    if (!out)
        return false;
    *out = Core::FanMode(m_fanMode.load());
    return true;
}

bool FancyDevice::configureFanMode(Core::FanMode mode)
{
    QMutexLocker locker(&m_mutex);
    if (!isReady())
        return false;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // One float carries both mode and threshold: the infinities select the two fixed modes and a
    // finite value selects automatic. With a stored threshold of 50, FanAuto sends 50.
    const float value = mode == Core::FanFixed0 ? -kInfinity : mode == Core::FanFixed1 ? kInfinity : m_fanThreshold.load();
    const int status = keepStatus(device_config_fan(&m_handle, value));
    if (status < 0) {
        qWarning() << "device_config_fan failed; status=" << status;
        return false;
    }
    m_fanMode = mode;
    return true;
}

bool FancyDevice::queryFanAutoThresholdCelsius(float *out)
{
    if (!out)
        return false;
    *out = m_fanThreshold;
    return true;
}

bool FancyDevice::configureFanAutoThresholdCelsius(float celsius)
{
    QMutexLocker locker(&m_mutex);
    if (!isReady())
        return false;
    // In a fixed mode, sending a finite threshold would replace the infinity and end that mode.
    // The value is only stored then, and configureFanMode sends it on the return to automatic.
    if (m_fanMode == Core::FanAuto) {
        const int status = keepStatus(device_config_fan(&m_handle, celsius));
        if (status < 0) {
            qWarning() << "device_config_fan failed; status=" << status;
            return false;
        }
    }
    m_fanThreshold = celsius;
    return true;
}

bool FancyDevice::queryLowPowerEnabled(bool *out)
{
    if (!out || !m_open)
        return false;
    *out = m_lowPowerEnabled;
    return true;
}

bool FancyDevice::configureLowPowerEnabled(bool enabled)
{
    QMutexLocker locker(&m_mutex);
    if (!isReady())
        return false;
    m_lowPowerEnabled = enabled;
    return true;
}

bool FancyDevice::queryGpioState(quint16 *bits, int *lineCount)
{
    if (!bits || !lineCount)
        return false;
    const int lines = gpioLineCount(deviceInfo().HardwareVersion);
    // The mask drops bits beyond the model's lines: 4 lines give (1 << 4) - 1 = 15. Otherwise both
    // outputs keep the caller's values although the result is true, so initialise them before the
    // call.
    if (m_open && lines > 0) {
        *bits = m_gpioBits & quint16((1 << lines) - 1);
        *lineCount = lines;
    }
    return true;
}

bool FancyDevice::configureGpioState(int line, bool high)
{
    QMutexLocker locker(&m_mutex);
    // The range check must come before the shift below, which is undefined for a negative line.
    if (!isReady() || line < 0 || line >= gpioLineCount(deviceInfo().HardwareVersion))
        return false;
    const int mask = 1 << line;
    const int status = keepStatus(high ? device_gpio_setbits(&m_handle, mask) : device_gpio_resetbits(&m_handle, mask));
    if (status < 0) {
        qWarning() << (high ? "device_gpio_setbits failed" : "device_gpio_resetbits failed") << status;
        return false;
    }
    m_gpioBits = high ? quint16(m_gpioBits | mask) : quint16(m_gpioBits & ~mask);
    return true;
}

} // namespace Vyrn
