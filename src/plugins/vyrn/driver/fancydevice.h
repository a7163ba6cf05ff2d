#pragma once

#include "../vyrn_global.h"

#include <core/devicemanager/idevice.h>
#include <deviceapi/dorvik.h>

#include <QAtomicInt>
#include <QMap>
#include <QMutex>

#include <atomic>
#include <optional>

namespace Vyrn {

// Serialises opening, closing and presetting instruments against each other and against
// the scanner's USB listing. Taken after a device's own mutex, never before it.
VYRN_EXPORT QMutex &deviceAccessMutex();

// The rate of a byte count over a monotonic interval; none for an empty interval.
VYRN_EXPORT std::optional<quint32> bytesPerSecond(qint64 bytes, quint64 elapsedUs);

// One VYRN instrument over the device library. Runs on the device I/O thread; the
// identity reads (name, deviceInfo, capabilities, isOpen, ethEndpoint, deviceNumber) may
// come from any thread.
class VYRN_EXPORT FancyDevice : public Core::IDevice
{
public:
    FancyDevice();
    ~FancyDevice() override;

    QString name() override;
    Core::DeviceInfo deviceInfo() override;
    Core::DeviceCapabilities capabilities() const override;
    bool open(QString *error) override;
    bool close(QString *error) override;
    void markConnectionLost() override;
    bool managedByScannerSnapshot() const override;
    bool configureManualEthTarget(const QString &address, quint16 port, int timeoutMs) override;
    bool ethEndpoint(QString *address, quint16 *port) const override;
    int deviceNumber() const override;
    bool closeForSwitch(QString *error) override;
    bool preset(QString *error) override;
    bool isOpen() const override;
    void getRealTimeStatus(Core::DeviceRealTimeStatus &status) override;
    void updateRealTimeStatus() override;
    QString translateErrorCode(int code, Level &level) override;
    QString translateShortStrOfWarningCode(int code) override;
    WarningCategory warningCategory(int code) const override;
    bool txLevelUnlevelActive() const override;

    // Identity of an instrument in the USB listing; ignored while open.
    void setUsbIdentity(const device_info &record, quint8 deviceNumber);
    // The transmit channel, or null when there is none.
    channel_handle *txChannelHandle();

    // Bytes handed to the instrument since the last status poll.
    void addStreamedBytes(int bytes) { m_byteCounter.fetchAndAddRelaxed(bytes); }

protected:
    enum Interface : int { Usb = 0, Ethernet = 1 };
    enum UsbHandleState : int { HandleNone = 0, HandleOpen = 1, HandleStale = 2 };

    // The status rule: 0 clears the last error, a positive status becomes the last
    // warning, a negative one the last error. Returns the status.
    int keepStatus(int status);
    static gnss_settings defaultGnssSettings();
    bool isEthernet() const { return m_interface == Ethernet; }

    // State shared with the configuration, playback and streaming operations; the device
    // mutex guards it.
    mutable QMutex m_mutex;
    std::atomic<bool> m_open{false};
    bool m_connected = false;
    device_handle m_handle = nullptr;
    channel_handle m_channels[8] = {};
    quint16 m_channelCount = 0;
    quint16 m_listedChannelCount = 0;
    qint32 m_txChannel = -1;
    tx_capabilities m_txCaps = {};
    bool m_txCapsValid = false;
    qint32 m_lastError = 0;
    qint32 m_lastWarning = 0;
    bool m_unleveled = false;
    std::atomic<quint8> m_usbDeviceNumber{0};
    std::atomic<int> m_interface{Usb};
    qint32 m_timeoutMs = 5000;
    Utils::Id m_currentMode;
    Utils::Id m_currentRfPort;
    double m_currentSampleRate = 0;
    qint32 m_fanMode = Core::FanAuto;
    float m_fanThreshold = 40.0f;
    quint16 m_gpioBits = 0;
    bool m_lowPowerEnabled = false;
    qint32 m_powerState = 0; // 0 unknown, 1 on, 2 off
    float m_temperature = 0;
    float m_rfVoltage = -1.0f;
    float m_rfCurrent = -1.0f;
    float m_usbVoltage = -1.0f;
    float m_usbCurrent = -1.0f;
    gnss_data m_gnssData = {};
    gnss_settings m_gnssSettings = defaultGnssSettings();
    QString m_lastGnssSummary;
    qint32 m_lastGnssStatus = 0;
    struct CachedWaveform
    {
        quint32 sampleCount = 0;
        double frequency = 0;
        float level = 0;
        quint16 slot = 0;
    };
    QMap<quint16, CachedWaveform> m_waveforms;
    bool m_fixedCarrierKnown = false;
    int m_usbHandleState = HandleNone;

    // Throughput of streaming sends, measured on a monotonic clock.
    quint64 m_lastTickUs = 0;
    quint32 m_bytesPerSecond = 0;
    QAtomicInt m_byteCounter = 0;

private:
    bool openLocked(QString *error);
    bool refreshDeviceNumberByUid();
    void releaseStaleHandle();
    void forgetHandle();
    void logOpenRecord(const device_info &record);
    void publishIdentity(const device_info &record);
    void powerUpAfterOpen();
    bool pollInstrument();
    bool querySupply(quint8 selector, float *voltage, float *current, const char *failure);
    bool queryGnss();
    void handleRuntimeDisconnect();
    void resetForEthTarget();
    void updateThroughput();
    QString connectionDisplay() const;
    Core::DeviceCapabilities buildCapabilities(quint16 deviceType) const;
    void setConnectedInfo(bool connected);

    // Identity read from other threads while open or the scanner rewrites it.
    mutable QMutex m_identityMutex;
    QString m_name;
    QString m_address;
    quint16 m_port = 0;
    Core::DeviceInfo m_info;
    Core::DeviceCapabilities m_capabilities;
};

} // namespace Vyrn
