#include "fancydevice.h"

#include "identifiers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <limits>

namespace Vyrn {
namespace {

QString textWithCode(const char *text, int code)
{
    return QCoreApplication::translate("FancyDevice", text).replace(QLatin1String("%0"), QString::number(code));
}

quint64 monotonicMicros()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return quint64(clock.nsecsElapsed() / 1000);
}

} // namespace

std::optional<quint32> bytesPerSecond(qint64 bytes, quint64 elapsedUs)
{
    if (elapsedUs == 0)
        return std::nullopt;
    const double rate = double(bytes) / double(elapsedUs) * 1000000.0;
    if (rate <= 0)
        return 0;
    return rate >= double(std::numeric_limits<quint32>::max()) ? std::numeric_limits<quint32>::max() : quint32(rate);
}

QString FancyDevice::translateErrorCode(int code, Level &)
{
    switch (code) {
    case -29:
        return textWithCode(QT_TRANSLATE_NOOP("FancyDevice",
                                              "The transmit power calibration file is missing(Error Code = %0); Please "
                                              "check whether the transmit power calibration file is placed in the "
                                              "specified directory."),
                            code);
    case -8:
        return textWithCode(QT_TRANSLATE_NOOP("FancyDevice",
                                              "Bus communication error(Error Code = %0); Please check the equipment "
                                              "power supply and data cable connection."),
                            code);
    case -1:
        return textWithCode(QT_TRANSLATE_NOOP("FancyDevice",
                                              "Bus open error(Error Code = %0); Please check the equipment power supply "
                                              "and data cable connection."),
                            code);
    default:
        return textWithCode(QT_TRANSLATE_NOOP("FancyDevice", "Unknow Error! Error Code = %0"), code);
    }
}

QString FancyDevice::translateShortStrOfWarningCode(int code)
{
    const char *text = nullptr;
    switch (code) {
    case 10:
        text = QT_TRANSLATE_NOOP("FancyDevice", "Data is not obtained within the specified time(Code = %0).");
        break;
    case 15:
        text = QT_TRANSLATE_NOOP("FancyDevice", "System clock unlocked(Code = %0).");
        break;
    case 16:
        text = QT_TRANSLATE_NOOP("FancyDevice", "AD/DA clock unlocked(Code = %0).");
        break;
    case 17:
        text = QT_TRANSLATE_NOOP("FancyDevice", "LO reference unlocked(Code = %0).");
        break;
    case 18:
        text = QT_TRANSLATE_NOOP("FancyDevice", "RF LO unlocked(Code = %0).");
        break;
    case 19:
        text = QT_TRANSLATE_NOOP("FancyDevice", "IF LO unlocked(Code = %0).");
        break;
    case 42:
        text = QT_TRANSLATE_NOOP("FancyDevice", "System loads the default calibration file(Code = %0).");
        break;
    case 44:
        text = QT_TRANSLATE_NOOP("FancyDevice", "System loads the default IQ calibration file(Code = %0).");
        break;
    case 98:
        text = QT_TRANSLATE_NOOP("FancyDevice", "Params out of bounds and clamped(Code = %0).");
        break;
    case 99:
        text = QT_TRANSLATE_NOOP("FancyDevice", "Output amplitude may be inaccurate(Code = %0).");
        break;
    default:
        text = QT_TRANSLATE_NOOP("FancyDevice", "Unknow Warning! Warning Code = %0");
        break;
    }
    return textWithCode(text, code);
}

Core::IDevice::WarningCategory FancyDevice::warningCategory(int code) const
{
    switch (code) {
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 98:
    case 99:
        return WarningCategory::Ignorable;
    default:
        return WarningCategory::General;
    }
}

bool FancyDevice::txLevelUnlevelActive() const
{
    return m_unleveled;
}

Core::DeviceCapabilities FancyDevice::buildCapabilities(quint16 deviceType) const
{
    const tx_capabilities &c = m_txCaps;
    Core::DeviceCapabilities caps;
    caps.valid = true;
    caps.playback.sampleRates = {{{c.playback_rate_min, c.playback_rate_max}}, {}};
    caps.playback.maxPayloadBytes = c.memory_bytes;
    caps.playback.alignmentBytes = 4;
    caps.streaming.sampleRates = {{{c.realtime_rate_min, c.realtime_rate_max}}, {}};
    caps.carrier.available = true;
    caps.carrier.supportsListMode = deviceType != 122 && deviceType != 123;
    caps.carrier.frequencyMin = c.freq_min;
    caps.carrier.frequencyMax = c.freq_max;
    caps.carrier.levelMin = c.level_min;
    caps.carrier.levelMax = c.level_max;
    caps.carrier.dwellMin = c.dwell_min;
    caps.carrier.dwellMax = c.dwell_max;
    return caps;
}

void FancyDevice::updateThroughput()
{
    const quint64 now = monotonicMicros();
    const std::optional<quint32> rate = bytesPerSecond(m_byteCounter.loadRelaxed(), now - m_lastTickUs);
    if (!rate)
        return; // no time has passed: keep counting towards the next poll
    m_bytesPerSecond = *rate;
    m_byteCounter.storeRelaxed(0);
    m_lastTickUs = now;
}

} // namespace Vyrn

namespace Vyrn {

void FancyDevice::updateRealTimeStatus()
{
    if (!m_open)
        return;
    if (m_currentMode == Ids::ModeStream) {
        updateThroughput(); // no instrument query while streaming
        return;
    }
    QMutexLocker deviceLock(&m_mutex);
    updateThroughput();
}

void FancyDevice::getRealTimeStatus(Core::DeviceRealTimeStatus &status)
{
    auto fillCommon = [this, &status] {
        status.connected = m_open;
        status.throughputBps = m_bytesPerSecond;
        status.errorCode = m_lastError;
        status.gnssEnable = m_connected;
        // Each warning reaches one poll only.
        if (m_lastWarning != 0) {
            status.warnningCode = m_lastWarning;
            m_lastWarning = 0;
        }
    };
    if (m_currentMode == Ids::ModeStream) {
        const double sampleRate = status.sampleRate;
        status = Core::DeviceRealTimeStatus();
        status.temperature = -100.0;
        status.sampleRate = sampleRate;
        fillCommon();
        return;
    }
    QMutexLocker deviceLock(&m_mutex);
    fillCommon();
    status.temperature = m_temperature;
    status.rfVoltage = m_rfVoltage;
    status.rfCurrent = m_rfCurrent;
    status.usbVoltage = m_usbVoltage;
    status.usbCurrent = m_usbCurrent;
    status.sampleRate = m_currentSampleRate;
}

} // namespace Vyrn
