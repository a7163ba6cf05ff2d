#include "fancydevice.h"

#include "drivertext.h"
#include "identifiers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

#include <cmath>
#include <limits>

namespace Vyrn {
namespace {

QString textWithCode(const char *text, int code)
{
    return QCoreApplication::translate("FancyDevice", text).replace(QLatin1String("%0"), QString::number(code));
}

// Whole metres in 16 bits; out-of-range readings saturate, an unreadable one is 0.
qint16 truncatedAltitude(float metres)
{
    if (std::fabs(metres) < 32768.0f)
        return qint16(metres);
    return metres > 0 ? std::numeric_limits<qint16>::max() : metres < 0 ? std::numeric_limits<qint16>::min() : 0;
}

// The play list keeps a rate up to 200 MHz as it is and plays any above it as 200 or
// 400 MHz: of the model's range only those rates play as they were asked.
constexpr double kPlayListKeptRate = 2e8;
constexpr double kPlayListTopRate = 4e8;

Core::SampleRateDomain playListRates(double minimum, double maximum)
{
    const double low = std::min(minimum, maximum);
    const double high = std::max(minimum, maximum);
    Core::SampleRateDomain domain;
    if (low <= kPlayListKeptRate)
        domain.ranges = {{low, std::min(high, kPlayListKeptRate)}};
    if (low <= kPlayListTopRate && high >= kPlayListTopRate)
        domain.discreteRates = {kPlayListTopRate};
    return domain;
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
    if (code == DORVIK_BUS_REFUSED) {
        const int said = refusalStatus();
        return said > 0 ? tr("The instrument refused a command (its status %1); it is connected and answering.").arg(said)
                        : tr("The instrument refused a command; it is connected and answering.");
    }
    static const std::pair<int, const char *> kTexts[] = {
        {-29, QT_TRANSLATE_NOOP("FancyDevice", "The transmit power calibration file is missing(Error Code = %0); Please "
                                               "check whether the transmit power calibration file is placed in the "
                                               "specified directory.")},
        {-8, QT_TRANSLATE_NOOP("FancyDevice", "Bus communication error(Error Code = %0); Please check the equipment "
                                              "power supply and data cable connection.")},
        {DORVIK_BUS_NO_ANSWER, QT_TRANSLATE_NOOP("FancyDevice", "The instrument did not answer in time(Error Code = "
                                                                "%0); it is connected but not responding.")},
        {-1, QT_TRANSLATE_NOOP("FancyDevice", "Bus open error(Error Code = %0); Please check the equipment power "
                                              "supply and data cable connection.")},
    };
    for (const auto &[known, text] : kTexts) {
        if (known == code)
            return textWithCode(text, code);
    }
    return textWithCode(QT_TRANSLATE_NOOP("FancyDevice", "Unknow Error! Error Code = %0"), code);
}

QString FancyDevice::translateShortStrOfWarningCode(int code)
{
    static const std::pair<int, const char *> kTexts[] = {
        {10, QT_TRANSLATE_NOOP("FancyDevice", "Data is not obtained within the specified time(Code = %0).")},
        {15, QT_TRANSLATE_NOOP("FancyDevice", "System clock unlocked(Code = %0).")},
        {16, QT_TRANSLATE_NOOP("FancyDevice", "AD/DA clock unlocked(Code = %0).")},
        {17, QT_TRANSLATE_NOOP("FancyDevice", "LO reference unlocked(Code = %0).")},
        {18, QT_TRANSLATE_NOOP("FancyDevice", "RF LO unlocked(Code = %0).")},
        {19, QT_TRANSLATE_NOOP("FancyDevice", "IF LO unlocked(Code = %0).")},
        {42, QT_TRANSLATE_NOOP("FancyDevice", "System loads the default calibration file(Code = %0).")},
        {44, QT_TRANSLATE_NOOP("FancyDevice", "System loads the default IQ calibration file(Code = %0).")},
        {98, QT_TRANSLATE_NOOP("FancyDevice", "Params out of bounds and clamped(Code = %0).")},
        {99, QT_TRANSLATE_NOOP("FancyDevice", "Output amplitude may be inaccurate(Code = %0).")},
    };
    for (const auto &[known, text] : kTexts) {
        if (known == code)
            return textWithCode(text, code);
    }
    return textWithCode(QT_TRANSLATE_NOOP("FancyDevice", "Unknow Warning! Warning Code = %0"), code);
}

Core::IDevice::WarningCategory FancyDevice::warningCategory(int code) const
{
    const bool unlocked = code >= 15 && code <= 19;
    return unlocked || code == 98 || code == 99 ? WarningCategory::Ignorable : WarningCategory::General;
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
    caps.playback.sampleRates = playListRates(c.playback_rate_min, c.playback_rate_max);
    caps.playback.maxPayloadBytes = c.memory_bytes;
    caps.playback.alignmentBytes = 4;
    caps.streaming.sampleRates = playListRates(c.realtime_rate_min, c.realtime_rate_max);
    caps.carrier.available = true;
    caps.carrier.supportsListMode = deviceType != 122 && deviceType != 123;
    caps.carrier.frequencyMin = c.freq_min;
    caps.carrier.frequencyMax = c.freq_max;
    caps.carrier.levelMin = c.level_min;
    caps.carrier.levelMax = c.level_max;
    caps.carrier.dwellMin = c.dwell_min;
    caps.carrier.dwellMax = c.dwell_max;
    caps.carrier.frequencyStepMin = c.freq_step_min;
    caps.carrier.frequencyStepMax = c.freq_step_max;
    caps.carrier.levelStepMin = c.level_step_min;
    caps.carrier.levelStepMax = c.level_step_max;
    caps.carrier.maxListPoints = kMaxListSweepPoints;
    // Without its limits file the library reports [0,0]: every carrier setting would be
    // clamped to nothing, so the ranges are refused and the reason shown instead.
    if (!(c.freq_max > c.freq_min) || !(c.level_max > c.level_min)) {
        caps.valid = false;
        caps.carrier.available = false;
        caps.message = Text::tr("The instrument reports no usable carrier range (frequency [%1, %2] Hz, level [%3, %4] dBm): "
                          "the limits file of model %5 is missing or incomplete beside the device library.")
                           .arg(c.freq_min, 0, 'g', 12)
                           .arg(c.freq_max, 0, 'g', 12)
                           .arg(c.level_min, 0, 'g', 12)
                           .arg(c.level_max, 0, 'g', 12)
                           .arg(deviceType, 3, 10, QLatin1Char('0'));
    }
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

bool FancyDevice::sendsAreTheProbe() const
{
    const bool stream = readOutputAccount().baseband == Core::OutputAccount::Baseband::Stream;
    return stream && (m_streamSending || (m_responding && m_streamFlowing));
}

void FancyDevice::updateRealTimeStatus()
{
    if (!m_open)
        return;
    if (sendsAreTheProbe()) {
        updateThroughput();
        Core::DeviceRealTimeStatus status; // nothing read now
        status.temperature = -100.0;
        QMutexLocker locker(&m_statusMutex);
        m_polled = status;
        return;
    }
    QMutexLocker deviceLock(&m_mutex);
    if (pollInstrument() == Poll::Lost) {
        m_rfVoltage = m_rfCurrent = m_usbVoltage = m_usbCurrent = -1.0f;
        m_gnssData = {};
        handleRuntimeDisconnect();
    }
    publishAccount();
    updateThroughput();
    publishPolledStatus();
}

// Reads temperature, supplies and GNSS state. The first query that times out ends the
// poll: the instrument is there but does not answer, and each further query would wait
// out the time-out again. Lost when the bus is gone (-8).
FancyDevice::Poll FancyDevice::pollInstrument()
{
    // An off asked for meanwhile goes first: the poll ends between two queries, the
    // readings not asked for kept as they were.
    const quint64 asked = m_offGeneration;
    float temperature = m_temperature;
    const int status = device_query_temperature(&m_handle, 0, &temperature);
    if (const Poll outcome = unanswered(status); outcome != Poll::Answered) {
        if (outcome == Poll::Lost)
            m_temperature = -100.0f;
        return outcome;
    }
    setResponding(true);
    if (status < 0) {
        qWarning() << "device_query_temperature failed; status=" << status;
        m_temperature = -100.0f;
        m_lastError = status;
    } else {
        m_temperature = temperature;
        keepStatus(status);
    }
    const std::function<Poll()> rest[] = {
        [this] { return querySupply(1, &m_rfVoltage, &m_rfCurrent, "RF power-supply query failed; status="); },
        [this] { return querySupply(0, &m_usbVoltage, &m_usbCurrent, "USB power-supply query failed; status="); },
        [this] { return queryGnss(); },
    };
    for (const std::function<Poll()> &query : rest) {
        if (m_offGeneration != asked)
            return Poll::Answered;
        if (const Poll next = query(); next != Poll::Answered)
            return next;
    }
    return Poll::Answered;
}

// Lost for a bus that is gone; timed out, with the instrument marked not responding and
// the time-out's warning kept, for one that did not answer; else answered.
FancyDevice::Poll FancyDevice::unanswered(int status)
{
    if (status == DORVIK_BUS_DISCONNECTED) {
        m_lastError = status;
        return Poll::Lost;
    }
    if (status != DORVIK_BUS_NO_ANSWER)
        return Poll::Answered;
    setResponding(false);
    m_lastWarning = DORVIK_BUS_TIMEOUT;
    return Poll::TimedOut;
}

void FancyDevice::setResponding(bool responding)
{
    if (m_responding.exchange(responding) == responding)
        return;
    if (responding)
        qWarning().noquote() << "Instrument responding again:" << name();
    else
        qWarning().noquote() << "Instrument not responding:" << name();
}

FancyDevice::Poll FancyDevice::querySupply(quint8 selector, float *voltage, float *current, const char *failure)
{
    float v = -1.0f;
    float i = -1.0f;
    const int status = device_query_power_supply(&m_handle, selector, &v, &i);
    if (const Poll outcome = unanswered(status); outcome != Poll::Answered)
        return outcome;
    if (status < 0) {
        qWarning() << failure << status;
        v = i = -1.0f;
    } else if (status > 0) {
        m_lastWarning = status;
    }
    *voltage = v;
    *current = i;
    return Poll::Answered;
}

FancyDevice::Poll FancyDevice::queryGnss()
{
    gnss_data data = {};
    const int status = device_query_gnss_data(&m_handle, &data);
    if (const Poll outcome = unanswered(status); outcome != Poll::Answered)
        return outcome;
    const QString uid = QString::number(deviceInfo().DeviceUID);
    if (status < 0) {
        // Logged once per distinct failure, not on every poll.
        if (status != m_lastGnssStatus)
            qWarning().noquote() << QStringLiteral("GNSS query failed; device=%1; uid=%2; code=%3")
                                        .arg(name(), uid)
                                        .arg(status);
        m_lastGnssStatus = status;
        m_lastGnssSummary.clear();
        m_gnssData = {};
        return Poll::Answered;
    }
    m_gnssData = data;
    if (status > 0)
        m_lastWarning = status;
    const gnss_data &g = m_gnssData;
    const QString summary =
        QStringLiteral("lock=%1|sats=%2|time=%3").arg(g.locked).arg(g.satellites).arg(g.timestamp_ns != 0 ? 1 : 0);
    if (m_lastGnssStatus != 0 || summary != m_lastGnssSummary) {
        const QString detail = QStringLiteral("lock=%1 sats=%2 lat=%3 lon=%4 alt=%5 snrAvg=%6 ns=%7")
                                   .arg(g.locked)
                                   .arg(g.satellites)
                                   .arg(double(g.latitude), 0, 'f', 6)
                                   .arg(double(g.longitude), 0, 'f', 6)
                                   .arg(double(g.altitude), 0, 'f', 2)
                                   .arg(double(g.snr_average), 0, 'f', 2)
                                   .arg(g.timestamp_ns);
        qWarning().noquote() << QStringLiteral("GNSS state changed; device=%1; uid=%2; %3").arg(name(), uid, detail);
    }
    m_lastGnssSummary = summary;
    m_lastGnssStatus = 0;
    return Poll::Answered;
}

// With the device mutex held, on the I/O side.
void FancyDevice::publishPolledStatus()
{
    Core::DeviceRealTimeStatus status;
    // What a hung instrument last said is no reading of now.
    status.temperature = m_responding ? m_temperature : -100.0f;
    status.rfVoltage = m_rfVoltage;
    status.rfCurrent = m_rfCurrent;
    status.usbVoltage = m_usbVoltage;
    status.usbCurrent = m_usbCurrent;
    const tx_output_account held = accountNow();
    status.sampleRate = held.baseband == TX_BASEBAND_STREAM ? held.sample_rate : m_currentSampleRate;

    const gnss_data &g = m_gnssData;
    status.latitude = g.latitude;
    status.longitude = g.longitude;
    status.altitude = truncatedAltitude(g.altitude);
    status.GNSS_LockState = g.locked;
    status.SatsNum = QString::number(g.satellites);
    status.SNR_Max = QString::number(g.snr_max);
    status.SNR_Avg = QString::number(g.snr_average);
    status.SNR_Min = QString::number(g.snr_min);
    status.GNSSAntennaState = m_gnssSettings.antenna;
    status.deviceTime = g.timestamp_ns;
    if (g.timestamp_ns != 0) {
        qint16 microsecond = 0, nanosecond = 0;
        device_epoch_to_utc(g.timestamp_ns, &status.year, &status.month, &status.day, &status.hour, &status.minute,
                            &status.second, &status.millisecond, &microsecond, &nanosecond);
    }
    m_xppsSpec->setEnabled(m_gnssSettings.xpps_enabled == 1 && g.locked == 1);
    QMutexLocker locker(&m_statusMutex);
    m_polled = status;
}

// Never waits for the device mutex: the readings come from the last published poll, the
// error, warning and connection state from atomics.
void FancyDevice::getRealTimeStatus(Core::DeviceRealTimeStatus &status)
{
    {
        const int warning = status.warnningCode;
        QMutexLocker locker(&m_statusMutex);
        status = m_polled;
        status.warnningCode = warning;
    }
    status.connected = m_open;
    status.responding = m_responding;
    status.throughputBps = m_bytesPerSecond;
    status.underruns = quint32(m_underruns.loadRelaxed());
    // A refused call is told with the request it belonged to, once, and one not answered by
    // the bar's "Not responding" for the whole hang: the poll, which reads the code without
    // a query of its own while a stream's sends are the probe, tells neither again (an
    // answer after the hang would otherwise show the hang's code in a box).
    const qint32 error = m_lastError;
    const CallFailure failure = callFailureOf(error);
    status.errorCode = failure == CallFailure::Refused || failure == CallFailure::NoAnswer ? 0 : error;
    status.gnssEnable = m_connected;
    // Each warning reaches one poll only.
    if (const int warning = m_lastWarning.exchange(0); warning != 0)
        status.warnningCode = warning;
}

} // namespace Vyrn
