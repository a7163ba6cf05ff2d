#include "fancydevice.h"

#include "deviceidentity.h"
#include "drivertext.h"
#include "identifiers.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/devicefeatureids.h>
#include <utils/stringutils.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>
#include <QScopeGuard>
#include <QThread>

#include <cstring>
#include <limits>
#include <mutex>

namespace Vyrn {
namespace {

using Text::hex;
using Text::tr;

using Text::setText;

QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QMutex &deviceAccessMutex()
{
    static QMutex mutex;
    return mutex;
}

FancyDevice::FancyDevice()
    : m_rfPortStandardSpec(Core::FeatureIds::RfPortStandard, tr("RFPort"))
    , m_rfPortHighPowerSpec(Core::FeatureIds::RfPortHighPower, tr("HPPort"), false)
{
    buildFeatureSpecs();
}

FancyDevice::~FancyDevice()
{
    close(nullptr);
}

QString FancyDevice::name()
{
    QMutexLocker locker(&m_identityMutex);
    return m_name;
}

Core::DeviceInfo FancyDevice::deviceInfo()
{
    QMutexLocker locker(&m_identityMutex);
    return m_info;
}

Core::DeviceCapabilities FancyDevice::capabilities() const
{
    QMutexLocker locker(&m_identityMutex);
    return m_capabilities;
}

bool FancyDevice::isOpen() const
{
    return m_open;
}

bool FancyDevice::managedByScannerSnapshot() const
{
    return m_interface == Usb;
}

bool FancyDevice::ethEndpoint(QString *address, quint16 *port) const
{
    if (m_interface != Ethernet)
        return false;
    QMutexLocker locker(&m_identityMutex);
    if (address)
        *address = m_address;
    if (port)
        *port = m_port;
    return true;
}

int FancyDevice::deviceNumber() const
{
    return m_usbDeviceNumber;
}

int FancyDevice::keepStatus(int status)
{
    if (status == DORVIK_GAVE_WAY) { // nothing sent, nothing refused
        noteCallFailure(CallFailure::MadeWay);
        return status;
    }
    if (status > 0)
        m_lastWarning = status;
    if (status >= 0) {
        m_lastError = 0;
    } else {
        m_lastError = status;
        noteCallFailure(callFailureOf(status));
    }
    return status;
}

Core::IDevice::CallFailure FancyDevice::callFailureOf(int status)
{
    switch (status) {
    case DORVIK_BUS_NO_ANSWER: return CallFailure::NoAnswer;
    case DORVIK_BUS_REFUSED: return CallFailure::Refused;
    case DORVIK_BUS_DISCONNECTED:
    case DORVIK_BUS_OPEN_FAILED: return CallFailure::LinkLost;
    case DORVIK_GAVE_WAY: return CallFailure::MadeWay;
    default: return status < 0 ? CallFailure::Other : CallFailure::None;
    }
}

gnss_settings FancyDevice::defaultGnssSettings()
{
    gnss_settings settings = {};
    settings.antenna = 0;
    settings.constellations = 15;
    settings.xpps_enabled = 1;
    settings.xpps_frequency = 1.0f;
    settings.pps_delay = 0;
    return settings;
}

void FancyDevice::setConnectedInfo(bool connected)
{
    QMutexLocker locker(&m_identityMutex);
    m_info.connected = connected;
}

bool FancyDevice::openOrSay(QString *error) const
{
    if (m_open)
        return true;
    Text::setText(error, Text::tr("Device not open"));
    return false;
}

bool FancyDevice::readyLocked(QString *error)
{
    if (isReady() && txChannelHandle())
        return true;
    Text::setText(error, Text::tr("Device not open"));
    return false;
}

channel_handle *FancyDevice::txChannelHandle()
{
    if (m_txChannel < 0 || m_txChannel >= m_channelCount)
        return nullptr;
    return &m_channels[m_txChannel];
}

void FancyDevice::setUsbIdentity(const device_info &record, quint8 deviceNumber)
{
    if (m_open)
        return;
    m_usbDeviceNumber = deviceNumber;
    m_interface = Usb;
    m_timeoutMs = 2000;
    m_listedChannelCount = record.channel_count;
    QMutexLocker locker(&m_identityMutex);
    m_address.clear();
    m_port = 0;
    m_info.connected = false;
    m_info.DeviceUID = record.uid;
    m_info.DeviceUID32 = record.uid2;
    m_info.Model = record.device_type;
    m_info.ConnectionDisplay.clear();
    m_info.PhysicalInterface = QStringLiteral("USB");
    m_name = hex(record.uid);
}

bool FancyDevice::open(QString *error)
{
    if (m_open)
        return true;
    {
        QMutexLocker locker(&m_identityMutex);
        m_capabilities = Core::DeviceCapabilities();
        m_publishedCapsValid = false;
    }
    // The device mutex keeps a streaming sender away from the handle while it is replaced.
    QMutexLocker deviceLock(&m_mutex);
    QMutexLocker accessLock(&deviceAccessMutex());
    m_outputOffSent = false;
    return openLocked(error);
}

bool FancyDevice::openLocked(QString *error)
{
    const quint64 uid = deviceInfo().DeviceUID;
    if (m_interface == Usb) {
        if (m_usbHandleState == HandleOpen) {
            m_open = true;
            return true;
        }
        if (m_usbHandleState == HandleStale) {
            releaseStaleHandle();
            m_usbHandleState = HandleNone;
        }
        if (!refreshDeviceNumberByUid()) {
            setText(error, tr("Device not found during USB re-enumeration. UID: 0x%1").arg(hex(uid)));
            setConnectedInfo(false);
            return false;
        }
    } else if (m_handle) {
        releaseStaleHandle(); // kept since the connection was lost; replacing it would leak it
    }

    forgetHandle();
    m_txCaps = {};
    std::fill(std::begin(m_channels), std::end(m_channels), channel_handle{});
    device_info record = {};

    int status = 0;
    quint16 requested = 1;
    if (m_interface == Ethernet) {
        eth_settings settings = {};
        QString address;
        {
            QMutexLocker locker(&m_identityMutex);
            address = m_address;
            settings.port = m_port;
        }
        const QStringList parts = address.split(QLatin1Char('.'));
        for (int i = 0; i < 4 && i < parts.size(); ++i)
            settings.address[i] = quint8(parts.at(i).toUInt());
        settings.timeout_ms = m_timeoutMs;
        status = device_open_eth(&settings, requested, &m_handle, m_channels, &record);
    } else {
        requested = m_listedChannelCount;
        if (requested == 0 || requested > 8) {
            setText(error, tr("Invalid channel count %1 returned by USB enumeration").arg(requested));
            return false;
        }
        status = device_open_usb(m_usbDeviceNumber, requested, &m_handle, m_channels, &record);
    }

    if (status < 0 || !m_handle) {
        m_lastError = status;
        m_lastWarning = 0;
        m_unleveled = false;
        setConnectedInfo(false);
        m_handle = nullptr;
        m_channelCount = 0;
        m_usbHandleState = HandleNone;
        qWarning() << "device_open error code:" << status;
        Level level = Error;
        setText(error, translateErrorCode(status, level));
        return false;
    }

    m_channelCount = requested;
    setCancelTarget(m_handle);
    device_on_aside_answer(&m_handle, &FancyDevice::asideOffAnswered, this);
    device_set_record_gate(&m_handle, &FancyDevice::recordGate, this);
    logOpenRecord(record);

    for (int i = 0; i < m_channelCount; ++i) {
        if (m_channels[i].transmit == 1 && m_channels[i].transmit_capability != 0) {
            m_txChannel = i;
            break;
        }
    }
    if (m_txChannel < 0) {
        setText(error, tr("No usable TX channel was returned by the Q7 API"));
        qWarning() << "Q7 open returned no TX channel with stream 0; requestedChannels=" << requested
                   << "reportedChannels=" << record.channel_count;
        closeHandle();
        forgetHandle();
        return false;
    }

    const int capsStatus = channel_tx_query_capabilities(&m_channels[m_txChannel], &m_txCaps);
    if (capsStatus < 0) {
        Level level = Error;
        setText(error, tr("TX capability query failed: %1").arg(translateErrorCode(capsStatus, level)));
        qWarning() << "channel_tx_query_capabilities failed; status=" << capsStatus;
        closeHandle();
        forgetHandle();
        return false;
    }
    m_txCapsValid = true;
    const tx_capabilities &c = m_txCaps;
    qWarning().noquote() << QStringLiteral("[Q7ApiCapabilities] txChannel=%1 freq=[%2,%3] freqStep=[%4,%5] "
                                           "bandwidth=[%6,%7] level=[%8,%9] levelStep=[%10,%11] dwell=[%12,%13] "
                                           "realtimeRate=[%14,%15] playbackRate=[%16,%17] memoryBytes=%18 status=%19")
                                .arg(m_channels[m_txChannel].index)
                                .arg(shortest(c.freq_min), shortest(c.freq_max), shortest(c.freq_step_min),
                                     shortest(c.freq_step_max), shortest(c.bandwidth_min), shortest(c.bandwidth_max),
                                     shortest(c.level_min), shortest(c.level_max), shortest(c.level_step_min))
                                .arg(shortest(c.level_step_max), shortest(c.dwell_min), shortest(c.dwell_max),
                                     shortest(c.realtime_rate_min), shortest(c.realtime_rate_max),
                                     shortest(c.playback_rate_min), shortest(c.playback_rate_max))
                                .arg(c.memory_bytes)
                                .arg(capsStatus);

    recordDeviceHistory(configurationDir(), record);

    m_lastWarning = status > 0 ? status : capsStatus > 0 ? capsStatus : 0;
    m_unleveled = false;
    setText(error, QString());
    m_lastError = 0;

    publishIdentity(record);
    m_lowPowerEnabled = false;
    powerUpAfterOpen();

    m_gpioBits = 0;
    m_connected = true;
    {
        QMutexLocker locker(&m_identityMutex);
        m_info.PhysicalInterface = isEthernet() ? QStringLiteral("ETH") : QStringLiteral("USB");
    }
    m_rfPortStandardSpec.setEnabled(true);
    m_rfPortHighPowerSpec.setEnabled(true);
    m_responding = true;
    m_open = true;
    forgetOutputRequests();
    publishAccount();
    m_usbHandleState = HandleOpen;
    return true;
}

void FancyDevice::logOpenRecord(const device_info &record)
{
    const QStringList versions = versionTexts(record);
    const QStringList links = linkTexts(record);
    qWarning().noquote() << QStringLiteral("[Q7ApiMetadata] model=%1 modelName=\"%2\" uidHigh=%3 uidLow=%4 "
                                           "reportedChannels=%5 returnedChannels=%6 versions=%7 interfaces=%8")
                                .arg(record.device_type)
                                .arg(QString::fromLatin1(record.model, int(strnlen(record.model, sizeof record.model))))
                                .arg(record.uid2)
                                .arg(record.uid)
                                .arg(record.channel_count)
                                .arg(m_channelCount)
                                .arg(versions.size())
                                .arg(links.size());
    for (int i = 0; i < versions.size(); ++i)
        qWarning().noquote() << QStringLiteral("[Q7ApiMetadata] version[%1]=\"%2\"").arg(i).arg(versions.at(i));
    for (int i = 0; i < links.size(); ++i)
        qWarning().noquote() << QStringLiteral("[Q7ApiMetadata] interface[%1]=\"%2\"").arg(i).arg(links.at(i));
    for (int i = 0; i < m_channelCount; ++i)
        qWarning().noquote() << QStringLiteral("[Q7ApiMetadata] channel[%1] num=%2 type=%3 maxStreams=%4")
                                    .arg(i)
                                    .arg(m_channels[i].index)
                                    .arg(m_channels[i].transmit)
                                    .arg(m_channels[i].transmit_capability);
}

void FancyDevice::publishIdentity(const device_info &record)
{
    Core::DeviceInfo info;
    {
        QMutexLocker locker(&m_identityMutex);
        info = m_info;
    }
    info.connected = true;
    info.DeviceUID = record.uid;
    info.DeviceUID32 = record.uid2;
    info.Model = record.device_type;
    applyVersionTexts(record, &info);
    info.BusSpeed = isEthernet() ? 0 : linkSpeedClass(record);
    const Core::DeviceCapabilities capabilities = buildCapabilities(record.device_type);
    if (!capabilities.valid) {
        qWarning().noquote() << QStringLiteral("[Q7ApiCapabilities] unusable: %1").arg(capabilities.message);
        Core::DeviceManager::postMessage(Core::MessageLevel::Warning, tr("Device Limits"), capabilities.message);
    }

    QMutexLocker locker(&m_identityMutex);
    if (!isEthernet() && record.uid != 0)
        m_name = hex(record.uid);
    m_info = info;
    m_info.ConnectionDisplay = connectionDisplay();
    m_capabilities = capabilities;
    m_publishedCaps = m_txCaps;
    m_publishedCapsValid = m_txCapsValid;
}

// Power, fan and GPIO lines to their start state; none of these fails the open.
void FancyDevice::powerUpAfterOpen()
{
    const quint64 uid = deviceInfo().DeviceUID;
    const int power = device_config_power_state(&m_handle, 0);
    if (power < 0) {
        qWarning().noquote() << "device_config_power_state POWER_ON failed during open for UID" << hex(uid)
                             << "status=" << power;
    } else {
        m_powerState = 1;
        if (power > 0)
            m_lastWarning = power;
    }

    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const float fan = m_fanMode == Core::FanFixed0 ? -kInfinity : m_fanMode == Core::FanFixed1 ? kInfinity : m_fanThreshold.load();
    const int fanStatus = device_config_fan(&m_handle, fan);
    if (fanStatus < 0)
        qWarning() << "device_config_fan failed during open; status=" << fanStatus;
    else if (fanStatus > 0)
        m_lastWarning = fanStatus;

    const int lines = gpioLineCount(deviceInfo().HardwareVersion);
    if (lines == 0)
        return;
    const int gpio = device_gpio_resetbits(&m_handle, (1 << lines) - 1);
    if (gpio < 0)
        qWarning().noquote() << "device_gpio_resetbits failed during open for UID" << hex(uid) << "status=" << gpio;
    else if (gpio > 0)
        m_lastWarning = gpio;
}

bool FancyDevice::refreshDeviceNumberByUid()
{
    const quint64 uid = deviceInfo().DeviceUID;
    device_info listing[16] = {};
    uint32_t count = 16;
    const int status = device_list_usb(listing, &count);
    if (status < 0) {
        qWarning() << "refreshDeviceNumberByUid: device_list_usb failed, status =" << status;
        return false;
    }
    if (status > 0)
        m_lastWarning = status;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 16); ++i) {
        if (listing[i].uid == uid) {
            m_usbDeviceNumber = quint8(i);
            m_listedChannelCount = listing[i].channel_count;
            qDebug().noquote() << "refreshDeviceNumberByUid: UID" << hex(uid) << "found at dnum" << i;
            return true;
        }
    }
    qWarning().noquote() << "refreshDeviceNumberByUid: UID" << hex(uid) << "not found in USB enumeration";
    return false;
}

void FancyDevice::releaseStaleHandle()
{
    qDebug().noquote() << "releaseStaleHandle: device_close for UID" << hex(deviceInfo().DeviceUID);
    closeHandle();
    forgetHandle();
}

void FancyDevice::setCancelTarget(device_handle handle)
{
    QMutexLocker locker(&m_cancelMutex);
    uint64_t bytes = 0;
    if (m_cancelTarget && device_query_traffic(&m_cancelTarget, &bytes) == 0)
        m_trafficBefore += bytes;
    m_cancelTarget = handle;
}

void FancyDevice::cancelUnanswered()
{
    // The close's own preset and close command would each wait out their time-out.
    if (!m_responding && m_handle)
        device_cancel(&m_handle);
}

void FancyDevice::closeHandle()
{
    setCancelTarget(nullptr);
    if (m_handle)
        device_close(&m_handle);
}

void FancyDevice::cancelIo()
{
    QMutexLocker locker(&m_cancelMutex);
    if (m_cancelTarget)
        device_cancel(&m_cancelTarget);
}

void FancyDevice::switchOutputOffAside()
{
    if (m_interface != Ethernet || m_outputOffSent)
        return;
    QMutexLocker locker(&m_cancelMutex);
    if (!m_cancelTarget || device_switch_off_aside(&m_cancelTarget) != 0)
        return;
    m_outputOffSent = true;
    qWarning().noquote() << "Output off sent on a connection of its own, past the calls the instrument has not "
                            "answered:"
                         << name();
}

void FancyDevice::makeWayForOff(bool forGood)
{
    if (forGood)
        m_outputHeldOff = true;
    ++m_offGeneration;
}

void FancyDevice::configurationBegins()
{
    ++m_configurationDepth;
}

void FancyDevice::configurationEnds()
{
    if (--m_configurationDepth != 0)
        return;
    serveOffs(configuringOffGeneration().value_or(m_offGeneration.load()));
    QMutexLocker locker(&m_wayMutex);
    m_wayServed.wakeAll(); // a block that gave way to it goes on
}

void FancyDevice::serveOffs(quint64 asked)
{
    QMutexLocker locker(&m_wayMutex);
    if (asked <= m_offsServed)
        return;
    m_offsServed = asked;
    m_wayServed.wakeAll();
}

FancyDevice::Act::Act(FancyDevice &device, bool off) : m_device(device)
{
    device.m_act = device.configuringOffGeneration().value_or(device.m_offGeneration.load());
    device.m_actIsOff = off;
}

FancyDevice::Act::~Act()
{
    m_device.m_act.reset();
    m_device.m_actIsOff = false;
}

bool FancyDevice::actGivesWay() const
{
    return m_outputHeldOff || (m_act && m_offGeneration > *m_act);
}

bool FancyDevice::gaveWay(QString *error)
{
    setText(error, m_outputHeldOff ? tr("The program is ending: the output stays off.")
                                   : tr("Given up for a newer output off."));
    noteCallFailure(CallFailure::MadeWay);
    return false;
}

int FancyDevice::transferLocked(double rate, const std::function<int()> &call)
{
    m_transferRate = rate;
    m_transferHandle = m_handle;
    ++m_transfers;
    return call();
}

int FancyDevice::recordGate(void *context, int kind, uint32_t number)
{
    return static_cast<FancyDevice *>(context)->atRecord(kind, number);
}

// Before each record and packet the library writes, on its thread with the device mutex held.
int FancyDevice::atRecord(int kind, uint32_t number)
{
    switch (kind) {
    case DEVICE_RECORD_OUTPUT_DOWN:
        return 0; // an off always goes
    case DEVICE_RECORD_OUTPUT_ON:
        // Whoever sends it: after Yes, or for an act older than the newest off, never.
        if (!actGivesWay())
            return 0;
        qWarning().noquote() << "Output-on record" << number << "not sent:"
                             << (m_outputHeldOff ? "the program is ending" : "a newer output off was asked for")
                             << name();
        return 1;
    case DEVICE_RECORD_STREAM_PACKET:
        return atStreamPacket(number);
    case DEVICE_RECORD_QUERY: {
        // An older act's queries wait for no answer the newer off would wait behind; the
        // act is the one held, else the calling thread's configuration scope. Outside any
        // (the poll, the exit's checks) and in an off's own act, a query goes.
        const std::optional<quint64> act = m_act ? m_act : configuringOffGeneration();
        if (!act || m_actIsOff || (m_act ? !actGivesWay() : m_offGeneration <= *act))
            return 0;
        qWarning().noquote() << "Query" << number << "not sent: an output off was asked for meanwhile:" << name();
        return 1;
    }
    default:
        // A series of an older act ends at its next record; an off's own settings go.
        if (!m_act || m_actIsOff || !actGivesWay())
            return 0;
        qWarning().noquote() << (kind == DEVICE_RECORD_DOWNLOAD_PACKET ? QStringLiteral("Waveform download")
                                                                       : QStringLiteral("Record %1").arg(number))
                             << "given up:"
                             << (m_outputHeldOff ? "the program is ending:" : "an output off was asked for meanwhile:")
                             << name();
        return 1;
    }
}

// Before a stream's packet, on its thread with the device mutex held.
int FancyDevice::atStreamPacket(uint32_t index)
{
    // The exit: nothing of the stream goes after Yes, whether an off follows or not; nor
    // once the sender acts itself.
    const auto ends = [this] { return m_outputHeldOff || !streamGoesOn(); };
    if (ends())
        return 1;
    if (index == 0)
        return 0;
    // The packet before was answered: the instrument answers, and what it answered late
    // meanwhile (an off held past its time-out) is told now, not at the block's end.
    setResponding(true);
    const tx_output_account now = accountNow();
    if (std::memcmp(&now, &m_publishedRaw, sizeof now) != 0)
        publishAccount();
    // Any act goes between two packets: a configuration begun on another thread, or an off
    // asked for whose configuration is on its way.
    const quint64 asked = m_offGeneration;
    if (!actGivesWay() && m_configurationDepth == 0)
        return 0;
    // The block waits with the link free until the act is done; an off that does not come
    // costs the stream a gap, never the link.
    constexpr int kOffWayMs = 2000;
    constexpr int kLookAgainMs = 20; // the sender's own wish, which wakes nothing here
    const device_handle handle = m_transferHandle;
    const double rate = m_transferRate;
    const quint64 transfers = m_transfers;
    m_streamSending = false;
    m_act.reset(); // another thread's act takes the device meanwhile
    m_mutex.unlock();
    QDeadlineTimer offDeadline(kOffWayMs);
    while (!ends()) {
        QMutexLocker locker(&m_wayMutex);
        const bool offWaits = m_offsServed < asked && !offDeadline.hasExpired();
        if (!offWaits && m_configurationDepth == 0)
            break;
        m_wayServed.wait(&m_wayMutex, QDeadlineTimer(kLookAgainMs));
    }
    m_mutex.lock();
    m_act = asked; // the block goes on under the off it made way for
    m_actIsOff = false;
    // The rest of the block goes only to the same stream, untouched by another transfer,
    // while its channel runs: the new request says whether the block goes on.
    if (ends() || m_handle != handle || !m_handle || !m_open || m_transfers != transfers
        || !streamPlaysAt(accountNow(), rate))
        return 1;
    m_streamSending = true;
    return 0;
}

bool FancyDevice::streamPlaysAt(const tx_output_account &held, double rate)
{
    return held.baseband == TX_BASEBAND_STREAM && held.sample_rate == rate && held.running != TX_PART_OFF;
}

void FancyDevice::setLateOutputOffAnswer(std::function<void(bool)> told)
{
    QMutexLocker locker(&m_lateOffMutex);
    m_lateOffAnswer = std::move(told);
}

void FancyDevice::asideOffAnswered(void *context, int32_t status)
{
    auto *device = static_cast<FancyDevice *>(context);
    std::function<void(bool)> told;
    {
        QMutexLocker locker(&device->m_lateOffMutex);
        told = std::exchange(device->m_lateOffAnswer, nullptr);
    }
    qWarning().noquote() << "The instrument answered the output off sent aside; status" << status << ":"
                         << device->name();
    if (told)
        told(status == 0);
}

bool FancyDevice::answersWithin(int ms)
{
    if (!m_open)
        return true;
    QElapsedTimer clock;
    clock.start();
    const quint64 before = ioTraffic();
    // The instrument takes one call at a time: a call under way (or a stream's sends, which
    // are the probe while they flow) is watched, not joined.
    if (!sendsAreTheProbe() && m_mutex.tryLock(ms)) {
        const std::unique_lock<QMutex> deviceLock(m_mutex, std::adopt_lock);
        if (!isReady())
            return true;
        const int status = device_query_answering(&m_handle, uint32_t(qMax<qint64>(1, ms - clock.elapsed())));
        return status != DORVIK_BUS_NO_ANSWER && status != DORVIK_BUS_DISCONNECTED;
    }
    // Otherwise it answers when bytes come back meanwhile; a stream's block still being
    // written is taken at the instrument's pace.
    while (clock.elapsed() < ms && ioTraffic() == before)
        QThread::msleep(10);
    return ioTraffic() != before || (sendsAreTheProbe() && m_responding && unansweredMs() < ms);
}

namespace {

// One of the library's any-thread queries of the handle calls may be waiting on; 0 without one.
template <typename Value>
Value queryAside(QMutex &mutex, const device_handle &target, int (*query)(device_handle *, Value *))
{
    QMutexLocker locker(&mutex);
    device_handle handle = target;
    Value value = 0;
    if (handle)
        query(&handle, &value);
    return value;
}

} // namespace

quint64 FancyDevice::ioTraffic() const
{
    return m_trafficBefore + queryAside<uint64_t>(m_cancelMutex, m_cancelTarget, device_query_traffic);
}

int FancyDevice::refusalStatus() const
{
    return queryAside<int32_t>(m_cancelMutex, m_cancelTarget, device_query_refusal_status);
}

int FancyDevice::unansweredMs() const
{
    const uint32_t ms = queryAside<uint32_t>(m_cancelMutex, m_cancelTarget, device_query_unanswered);
    return int(qMin<uint32_t>(ms, uint32_t(std::numeric_limits<int>::max())));
}

// The handle is gone: no channels, no transmit channel, no capabilities, no power state known.
void FancyDevice::forgetHandle()
{
    serveOffs(m_offGeneration); // a block waiting for an off ends with the link
    m_handle = nullptr;
    m_powerState = 0;
    m_started.reset();
    m_settingsTaken.reset();
    m_heldSettings = {}; // nothing known taken on this link
    publishAccount(); // no link
    m_channelCount = 0;
    m_txChannel = -1;
    m_txCapsValid = false;
}

bool FancyDevice::close(QString *)
{
    return closeDevice(false);
}

bool FancyDevice::closeSwitchingOutputOff(QString *)
{
    return closeDevice(true);
}

bool FancyDevice::switchOutputOff()
{
    const quint64 asked = m_offGeneration;
    const auto served = qScopeGuard([this, asked] { serveOffs(asked); });
    QMutexLocker deviceLock(&m_mutex);
    if (m_outputOffSent)
        return true;
    if (!isReady() || (m_interface != Ethernet && m_usbHandleState != HandleOpen))
        return false;
    QMutexLocker accessLock(&deviceAccessMutex());
    if (!switchOutputOffFirst())
        qWarning().noquote() << "The instrument did not answer the exit's switch-off; its RF output may still be on:"
                             << name();
    publishAccount();
    return m_outputOffSent;
}

// The output off before the stops and the preset; false when the instrument did not answer
// it (it takes it once it runs again, as far as the library could place it).
bool FancyDevice::switchOutputOffFirst()
{
    const int status = device_switch_off(&m_handle);
    if (status == DORVIK_BUS_NO_ANSWER || status == DORVIK_BUS_DISCONNECTED)
        return false;
    m_outputOffSent = status >= 0;
    return true;
}

bool FancyDevice::closeDevice(bool switchOutputOff)
{
    QMutexLocker deviceLock(&m_mutex);
    if (m_interface == Ethernet) {
        if (m_handle) {
            QMutexLocker accessLock(&deviceAccessMutex());
            QString address;
            ethEndpoint(&address, nullptr);
            // Also an instrument that stopped answering is told to switch off: one that answers
            // again in time does. The preset ends at its first unanswered call, and the exit's
            // watch cuts a silent one short.
            if (m_open) {
                qDebug().noquote() << "ETH close:" << (switchOutputOff ? "output off," : "")
                                   << "preset + device_close for" << address;
                if ((switchOutputOff && !switchOutputOffFirst()) || device_preset(&m_handle) != 0) {
                    qWarning().noquote() << "The instrument did not answer its switch-off at close; its RF output "
                                            "may still be on:"
                                         << address;
                    // The library's close presets once more: it would wait out the time-out again.
                    device_cancel(&m_handle);
                }
            } else {
                qDebug().noquote() << "ETH close: device_close only (disconnected) for" << address;
                cancelUnanswered();
            }
            closeHandle();
        }
    } else {
        if (m_handle && (m_usbHandleState == HandleOpen || m_usbHandleState == HandleStale)) {
            QMutexLocker accessLock(&deviceAccessMutex());
            cancelUnanswered();
            if (m_usbHandleState == HandleOpen) {
                qDebug().noquote() << "USB close:" << (switchOutputOff ? "output off," : "")
                                   << "preset + device_close for UID" << hex(deviceInfo().DeviceUID);
                if (!switchOutputOff || switchOutputOffFirst())
                    device_preset(&m_handle);
            } else {
                qDebug().noquote() << "USB close: device_close only (disconnected) for UID"
                                   << hex(deviceInfo().DeviceUID);
            }
            closeHandle();
        }
        m_usbHandleState = HandleNone;
    }
    forgetHandle();
    m_open = false;
    setConnectedInfo(false);
    m_unleveled = false;
    m_gpioBits = 0;
    return true;
}

bool FancyDevice::closeForSwitch(QString *)
{
    QMutexLocker deviceLock(&m_mutex);
    if (!m_open)
        return true;
    markClosed();
    m_lastError = 0;
    m_lastWarning = 0;
    m_currentSampleRate = 0;
    m_gpioBits = 0;
    if (m_interface == Usb) {
        if (m_handle) {
            QMutexLocker accessLock(&deviceAccessMutex());
            qDebug().noquote() << "USB closeForSwitch: preset + device_close for UID" << hex(deviceInfo().DeviceUID);
            device_preset(&m_handle);
            closeHandle();
        }
        m_usbHandleState = HandleNone;
    } else if (m_handle) {
        QMutexLocker accessLock(&deviceAccessMutex());
        QString address;
        ethEndpoint(&address, nullptr);
        qDebug().noquote() << "ETH closeForSwitch: preset + device_close for" << address;
        // The library presets the instrument itself before it closes.
        closeHandle();
    }
    forgetHandle();
    return true;
}

bool FancyDevice::preset(QString *error)
{
    if (!m_open)
        return false;
    QMutexLocker deviceLock(&m_mutex);
    QMutexLocker accessLock(&deviceAccessMutex());
    const int status = device_preset(&m_handle);
    m_started.reset();
    m_settingsTaken.reset();
    m_heldSettings = {}; // the preset set them anew: none known
    publishAccount();
    m_unleveled = false;
    m_waveforms.clear();
    m_powerState = 0;
    if (status == 0) {
        setText(error, QString());
        m_lastError = 0;
        return true;
    }
    if (status < 0) {
        Level level = Error;
        setText(error, translateErrorCode(status, level));
        qWarning() << "device_preset failed" << status;
        m_lastError = status;
        return false;
    }
    m_lastWarning = status;
    m_lastError = 0;
    setText(error, translateShortStrOfWarningCode(status));
    return false;
}

bool FancyDevice::configureManualEthTarget(const QString &address, quint16 port, int timeoutMs)
{
    if (!Utils::isIPv4Format(address) || port == 0 || timeoutMs < 1 || m_open)
        return false;
    QMutexLocker deviceLock(&m_mutex);
    m_interface = Ethernet;
    m_timeoutMs = timeoutMs;
    {
        QMutexLocker locker(&m_identityMutex);
        m_address = address;
        m_port = port;
        m_name = QStringLiteral("ETH %1:%2").arg(address).arg(port);
    }
    resetForEthTarget();
    return true;
}

void FancyDevice::resetForEthTarget()
{
    forgetHandle();
    m_txCaps = {};
    m_lastError = 0;
    m_lastWarning = 0;
    m_unleveled = false;
    m_gpioBits = 0;
    m_lowPowerEnabled = false;
    QMutexLocker locker(&m_identityMutex);
    m_info = Core::DeviceInfo();
    m_info.PhysicalInterface = QStringLiteral("ETH");
    m_info.ConnectionDisplay = connectionDisplay();
    m_capabilities = Core::DeviceCapabilities();
    m_publishedCapsValid = false;
}

// Called with the identity mutex held.
QString FancyDevice::connectionDisplay() const
{
    if (m_interface == Ethernet && !m_address.isEmpty() && m_port != 0)
        return QStringLiteral("%1:%2").arg(m_address).arg(m_port);
    return QString();
}

// Atomics only, and no device mutex, which a call still blocked on the instrument may hold.
void FancyDevice::markClosed()
{
    m_open = false;
    m_connected = false;
    setConnectedInfo(false);
    m_unleveled = false;
    m_bytesPerSecond = 0;
    m_byteCounter.storeRelaxed(0);
}

// Called on the GUI thread when the loss is handled.
void FancyDevice::markConnectionLost()
{
    markClosed();
    m_gpioBits = 0;
    int open = HandleOpen;
    if (m_interface == Usb)
        m_usbHandleState.compare_exchange_strong(open, HandleStale);
}

// With the device mutex held: the device reads closed at once, and the handle stays for the
// device I/O thread, which closes it (and presets the instrument as far as the link lets it)
// when it handles the loss; nothing that changes the output runs on the sender's thread.
void FancyDevice::noteLinkGoneInSend()
{
    qWarning() << "Device disconnected detected in a stream send";
    markClosed();
    if (m_interface == Usb)
        m_usbHandleState = HandleStale;
    publishAccount(); // no link
}

// Called with the device mutex held, when a query found the bus gone.
void FancyDevice::handleRuntimeDisconnect()
{
    qWarning() << "Device disconnected detected in updateRealTimeStatus";
    markClosed();
    if (m_interface == Usb) {
        m_usbHandleState = HandleStale;
    } else if (m_handle) {
        qDebug().noquote() << "ETH disconnect: device_close for" << name();
        closeHandle();
        forgetHandle();
    }
}

} // namespace Vyrn
