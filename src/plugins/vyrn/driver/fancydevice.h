#pragma once

#include "../vyrn_global.h"

#include <core/devicemanager/idevice.h>
#include <core/txpipeline/txapplytypes.h>
#include <deviceapi/dorvik.h>

#include <QAtomicInt>
#include <QMap>
#include <QMutex>
#include <QWaitCondition>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

namespace Vyrn {

// Serialises opening, closing and presetting instruments against each other and against
// the scanner's USB listing. Taken after a device's own mutex, never before it.
VYRN_EXPORT QMutex &deviceAccessMutex();

// The rate of a byte count over a monotonic interval; none for an empty interval.
VYRN_EXPORT std::optional<quint32> bytesPerSecond(qint64 bytes, quint64 elapsedUs);

// One choice the instrument offers for a setting.
class VYRN_EXPORT FancyFeatureSpec final : public Core::IDevice::FeatureSpec
{
public:
    FancyFeatureSpec(Utils::Id id, const QString &text, bool enabled = true)
        : m_id(id), m_text(text), m_enabled(enabled)
    {
    }
    Utils::Id id() const override { return m_id; }
    QString text() const override { return m_text; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

private:
    Utils::Id m_id;
    QString m_text;
    std::atomic<bool> m_enabled; // set by the I/O side, read by the GUI
};

// The most points the library keeps of a list sweep, and the most entries of a playback list.
constexpr int kMaxListSweepPoints = 4000;
constexpr int kMaxPlaybackEntries = 16;

// One VYRN instrument over the device library. Runs on the device I/O thread. What the
// GUI reads (identity, capabilities, feature lists, polled status, fan, low-power and
// GPIO state, the carrier preview) comes from snapshots the I/O side publishes and never
// waits for the device mutex, which is held across instrument I/O.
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
    bool closeSwitchingOutputOff(QString *error) override;
    bool switchOutputOff() override;
    void markConnectionLost() override;
    void cancelIo() override;
    void switchOutputOffAside() override;
    void makeWayForOff(bool forGood) override;
    quint64 offGeneration() const override { return m_offGeneration; }
    void setLateOutputOffAnswer(std::function<void(bool taken)> told) override;
    bool answersWithin(int ms) override;
    quint64 ioTraffic() const override;
    // The instrument's own status in its answer to the last record it refused; 0 for none.
    int refusalStatus() const;
    int unansweredMs() const override;
    bool managedByScannerSnapshot() const override;
    bool configureManualEthTarget(const QString &address, quint16 port, int timeoutMs) override;
    bool ethEndpoint(QString *address, quint16 *port) const override;
    int deviceNumber() const override;
    bool closeForSwitch(QString *error) override;
    bool preset(QString *error) override;
    bool isOpen() const override;
    bool answering() const override { return m_responding; }
    void getRealTimeStatus(Core::DeviceRealTimeStatus &status) override;
    void updateRealTimeStatus() override;
    QString translateErrorCode(int code, Level &level) override;
    QString translateShortStrOfWarningCode(int code) override;
    WarningCategory warningCategory(int code) const override;
    bool txLevelUnlevelActive() const override;

    bool configuration(const Profile &requested, Profile *effective, QString *error) override;
    bool downloadData(const short *iq, uint sampleCount, double sampleRate, int waveformNumber,
                      QString *error) override;
    bool downloadDataRealTime(short *iq, uint sampleCount, double sampleRate) override;
    bool startPlaybackFrequencySweep(uint first, uint last, double start, double stop, double step, double level,
                                     double dwell, int count, QString *error) override;
    bool startPlaybackLevelSweep(uint first, uint last, double start, double stop, double step, double frequency,
                                 double dwell, int count, QString *error) override;
    bool startPlaybackListSweep(uint first, uint last, const QVector<Core::TxMScanPoint> &points, int count,
                                QString *error) override;
    bool startStreamingFrequencySweep(double sampleRate, double start, double stop, double step, double level,
                                      double dwell, int count, QString *error) override;
    bool startStreamingLevelSweep(double sampleRate, double start, double stop, double step, double frequency,
                                  double dwell, int count, QString *error) override;
    bool startStreamingListSweep(double sampleRate, const QVector<Core::TxMScanPoint> &points, int count,
                                 QString *error) override;
    int configureFrequencySweep(double start, double stop, double step, double level, double dwell, int count,
                                QString *error) override;
    bool queryFrequencySweep(double *start, double *stop, double *step, double *level, double *dwell, int *count,
                             QString *error) override;
    int configureLevelSweep(double start, double stop, double step, double frequency, double dwell, int count,
                            QString *error) override;
    bool queryLevelSweep(double *start, double *stop, double *step, double *frequency, double *dwell, int *count,
                         QString *error) override;
    int configureListSweep(const double *frequencies, const double *levels, const double *dwells, int pointCount,
                           int count, QString *error) override;
    bool queryListSweep(double *frequencies, double *levels, double *dwells, int *pointCount, int *count,
                        QString *error) override;
    bool previewCarrierPlan(Core::TxCarrierPlanContext *carrier, Core::TxCommonSettings *settings,
                            QString *error) override;
    bool startPlayback(int count, uint first, uint last, QString *error) override;

    QList<const FeatureSpec *> refClockSourceSpecs() override;
    QList<const FeatureSpec *> loModeSpecs() override;
    QList<const FeatureSpec *> rfPortSpecs() override;
    QList<const FeatureSpec *> triggerSourceSpecs() override;
    QList<const FeatureSpec *> sysClockOutSpecs() override;
    QList<const FeatureSpec *> modeSpecs() override;

    bool queryGnssSettings(Core::GnssSettings *out) override;
    bool configureGnssSettings(const Core::GnssSettings &settings) override;
    bool queryReferenceClock(ReferenceClockState *out) override;
    bool configureSystemClockOut(bool on) override;
    bool queryFanMode(Core::FanMode *out) override;
    bool configureFanMode(Core::FanMode mode) override;
    bool queryFanAutoThresholdCelsius(float *out) override;
    bool configureFanAutoThresholdCelsius(float celsius) override;
    bool queryLowPowerEnabled(bool *out) override;
    bool configureLowPowerEnabled(bool enabled) override;
    bool queryGpioState(quint16 *bits, int *lineCount) override;
    bool configureGpioState(int line, bool high) override;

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
    static CallFailure callFailureOf(int status);
    static gnss_settings defaultGnssSettings();
    bool isEthernet() const { return m_interface == Ethernet; }

    // State shared with the configuration, playback and streaming operations; the device
    // mutex guards it.
    mutable QMutex m_mutex;
    std::atomic<bool> m_open{false};
    // False while the instrument lets its queries time out.
    std::atomic<bool> m_responding{true};
    // The close's output off was answered, or sent aside: it need not go (again) aside.
    std::atomic<bool> m_outputOffSent{false};
    // Told the answer to an off sent aside; its own lock, as the library's thread calls it.
    static void asideOffAnswered(void *context, int32_t status);
    QMutex m_lateOffMutex;
    std::function<void(bool)> m_lateOffAnswer;
    std::atomic<bool> m_connected{false};
    device_handle m_handle = nullptr;
    channel_handle m_channels[8] = {};
    quint16 m_channelCount = 0;
    quint16 m_listedChannelCount = 0;
    qint32 m_txChannel = -1;
    tx_capabilities m_txCaps = {};
    bool m_txCapsValid = false;
    std::atomic<qint32> m_lastError{0};
    std::atomic<qint32> m_lastWarning{0};
    std::atomic<bool> m_unleveled{false};
    std::atomic<quint8> m_usbDeviceNumber{0};
    std::atomic<int> m_interface{Usb};
    qint32 m_timeoutMs = 5000;
    double m_currentSampleRate = 0; // the downloaded waveforms' rate; a stream's is the account's
    std::atomic<qint32> m_fanMode{Core::FanAuto};
    std::atomic<float> m_fanThreshold{40.0f};
    std::atomic<quint16> m_gpioBits{0};
    std::atomic<bool> m_lowPowerEnabled{false};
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
    // The instrument's slot of each waveform number downloaded: the library keeps no such map.
    QMap<quint16, quint16> m_waveforms;
    std::atomic<int> m_usbHandleState{HandleNone};

    // The trigger-in settings of an output, in the library's codes.
    struct TriggerCodes
    {
        quint8 source = 0;
        quint8 edge = 0;
        quint8 action = 1;
        qint32 count = -1;
        // As the profile named them, for the account's settings.
        Utils::Id sourceId;
        Utils::Id actionId;
        Utils::Id edgeId;
    };
    // What the instrument took, for settings a profile leaves null (the trigger codes once
    // its trigger record was taken); and the trigger the configuration under way asks for.
    quint8 m_refClockSourceCode = 0;
    double m_refClockFrequency = 0;
    bool m_systemClockOut = false;
    quint8 m_triggerInActionCode = 1;
    quint8 m_triggerInEdgeCode = 0;
    quint8 m_triggerSourceCode = 0;
    TriggerCodes m_triggerAsked;
    // The settings the instrument took, record by record; published with the account.
    Core::OutputAccount::Settings m_heldSettings;
    qint32 m_triggerCount = -1;
    qint32 m_fscanCount = -1;
    qint32 m_lscanCount = -1;
    qint32 m_mscanCount = -1;
    int m_mscanPointCount = 0;
    // The sweep values last sent, in the caller's precision: the instrument keeps some of
    // them as floats, and a read-back that only differs by that rounding gives these back.
    std::array<double, 5> m_sentFScan = {}; // start, stop, step, level, dwell
    std::array<double, 5> m_sentLScan = {}; // start, stop, step, frequency, dwell
    QVector<Core::TxMScanPoint> m_sentMScan;

    // Throughput of streaming sends, measured on a monotonic clock.
    quint64 m_lastTickUs = 0;
    std::atomic<quint32> m_bytesPerSecond{0};
    QAtomicInt m_byteCounter = 0;
    // Real-time blocks not delivered since the stream was configured, and gaps the
    // instrument played out of samples.
    QAtomicInt m_underruns = 0;
    // When the last real-time block had reached the instrument; 0 before the first of a stream.
    quint64 m_streamDeliveredUs = 0;
    // A real-time block is on its way; the last one reached the instrument and no
    // configuration has come since.
    std::atomic<bool> m_streamSending{false};
    std::atomic<bool> m_streamFlowing{false};

    // The newest act wins at the instrument's door. The off generation moves as the user's
    // RF or MOD off or the exit's Yes comes (makeWayForOff), read without the device mutex.
    // Each act that writes to the instrument is made under a generation (its configuration
    // scope's, else the one current as its call took the device); the library's record gate
    // (atRecord) holds back every record of an act older than the newest off but those that
    // take the output down, and every output-on record after the exit's Yes.
    std::atomic<quint64> m_offGeneration{0};
    quint64 m_offsServed = 0; // under m_wayMutex: the newest off carried out
    std::atomic<int> m_configurationDepth{0};
    mutable QMutex m_wayMutex;
    QWaitCondition m_wayServed;
    // After the exit's Yes: only offs and the close reach the instrument.
    std::atomic<bool> m_outputHeldOff{false};
    // The act holding the device mutex: its generation (none outside an act) and whether it
    // switches the output off.
    std::optional<quint64> m_act;
    bool m_actIsOff = false;
    // Marks the operation holding the device mutex as an act, until it ends.
    class Act
    {
    public:
        Act(FancyDevice &device, bool off);
        ~Act();
        Act(const Act &) = delete;
        Act &operator=(const Act &) = delete;

    private:
        FancyDevice &m_device;
    };
    // A newer off than the act under way, or the exit's Yes: the act gives way.
    bool actGivesWay() const;
    // A record held back for a newer off: the call made way (MadeWay), nothing refused.
    bool gaveWay(QString *error);
    // The transfer inside the library now, on its thread with m_mutex held.
    device_handle m_transferHandle = nullptr;
    double m_transferRate = 0;
    quint64 m_transfers = 0; // transfers begun, with m_mutex held
    // Runs a download or stream call, noting what the record gate needs of it.
    int transferLocked(double rate, const std::function<int()> &call);
    static int recordGate(void *context, int kind, uint32_t number);
    int atRecord(int kind, uint32_t number);
    int atStreamPacket(uint32_t index);
    // A stream's samples go only to a channel that runs the stream at their rate.
    static bool streamPlaysAt(const tx_output_account &held, double rate);
    // An off done: a block waiting for it goes on.
    void serveOffs(quint64 asked);

    // While a stream's sends flow they are the probe of whether the instrument answers, and
    // the bus is theirs: the poll and the settings reads leave the instrument alone. Whenever
    // none flows (another mode, a stream waiting or ended) and the instrument is not known to
    // answer, it is asked.
    bool sendsAreTheProbe() const;

private:
    struct SweepRequest
    {
        bool playback = false;
        uint first = 0;
        uint last = 0;
        double a = 0, b = 0, c = 0, d = 0;
        double dwell = 0;
        qint32 count = -1;
    };
    struct ListSweepRequest
    {
        bool playback = false;
        bool streaming = false;
        uint first = 0;
        uint last = 0;
        double sampleRate = 0;
        QVector<Core::TxMScanPoint> points;
        qint32 count = -1;
    };
    struct PlaybackEntry
    {
        quint16 slot = 0;
        qint32 repeat = 0;
        double sampleRate = 0;
    };
    // What the driver started last (CW, stream, playback, any sweep's baseband), with
    // what its start sequence sends after the carrier: a refusal that leaves the channel
    // stopped starts it again.
    struct StartedOutput
    {
        Utils::Id mode;
        qint32 triggerCount = -1;
        double sampleRate = 0;          // a stream's
        QVector<PlaybackEntry> entries; // a playback's
        QString armedText;
        // The account's count of what the baseband plays once it started: moved since, a
        // playback's waveforms are gone.
        quint32 basebandChanges = 0;
        bool finite = false; // the account's, once it started: it ends by itself
        // The trigger it started under; none: the configuration's (m_triggerAsked).
        std::optional<TriggerCodes> trigger;
        // The fixed carrier (frequency, level) it started on; none under a sweep.
        std::optional<std::pair<double, double>> carrier;
    };
    std::optional<StartedOutput> m_started;
    // A counted run asked for (a Single): whatever of it is refused, no put-back starts
    // the endless output it replaces; the user asked for an end.
    void askCountedRun(int count)
    {
        if (count > 0)
            m_started.reset();
    }
    // The fixed carrier taken last is an output's own offset one, not the user's.
    bool m_offsetCarrier = false;
    // The output as the library's account says, published for readers on any thread.
    mutable QMutex m_accountMutex;
    Core::OutputAccount m_account;
    Core::OutputAccount readOutputAccount() const override;
    void configurationBegins() override;
    void configurationEnds() override;
    // With the device mutex held: the library's account now, and its publication.
    tx_output_account accountNow();
    void publishAccount();
    // The library's account as published last; with the device mutex held.
    tx_output_account m_publishedRaw = {};
    // After a refusal that leaves the channel stopped: the output the driver started last
    // runs again, without its output record (the switch never changed), where it would
    // still run (wouldStillRun), on its own carrier where the refused request's offset
    // carrier was taken; a playback waiting for its waveform stopped it too. The
    // configuration's own status stays.
    void putBack();
    // One rule per kind of output, from the account: only an endless output comes back.
    bool wouldStillRun(const StartedOutput &output);
    // The start sequence of an output (switchOutput false: without the output record).
    bool startOutput(const StartedOutput &output, bool switchOutput, QString *error);
    // The output record alone, the channel left as it runs.
    bool switchOutputAlone(quint8 rf, quint8 modulation, QString *error);
    bool configureLocked(const Profile &requested, Profile *effective, QString *error);
    // The settings (all but the carrier and mode) a configuration last took whole.
    std::optional<Profile> m_settingsTaken;
    static bool sameSettings(const Profile &a, const Profile &b);
    // Open check, device mutex and readiness around an operation; the account published after.
    bool runLocked(QString *error, const std::function<bool()> &operation);
    // A sweep start's status: 0, closedStatus where no instrument took it, else the last error.
    int sweepStatus(int closedStatus, QString *error, const std::function<bool()> &start);
    bool startPlaybackLocked(int count, uint first, uint last, QString *error);
    bool downloadLocked(const short *iq, uint sampleCount, double sampleRate, int waveformNumber, QString *error);
    enum class SweepKind { Frequency, Level };

    // Steps of a configuration, each with the device mutex held.
    bool applyPowerState(bool powerOff, QString *error);
    bool applyCommonSettings(const Profile &profile, QString *error);
    bool configureFixedCarrier(const Profile &profile, QString *error);
    bool applyMode(const Profile &profile, QString *error);
    bool configureCwStream(const TriggerCodes &trigger, QString *error);
    bool configureRealtimeStream(double sampleRate, const TriggerCodes &trigger, QString *error);
    bool armOutput(Utils::Id mode, const QString &armedText, QString *error, bool switchOutput = true);
    void writeBackProfile(const Profile &requested, Profile *effective);
    // What the caller sent where the instrument kept it at its single precision, else what
    // the instrument reports: a value it did not change is not replaced by its rounding.
    static double keptAtFloat(double sent, float reported);
    bool configureTriggerOut(const Profile &profile, QString *error);
    bool configureStream(const stream_config &config, const TriggerCodes &trigger, const char *streamFailure,
                         const char *triggerFailure, QString *error);
    bool configurePlaybackStream(const QVector<PlaybackEntry> &entries, QString *error, const char *failure,
                                 const TriggerCodes &trigger);
    // The single waveform a playback sweep plays, as a play list of one.
    bool singleWaveform(uint first, uint last, const char *multipleText, QVector<PlaybackEntry> *entries,
                        QString *error) const;
    // Fills the error text (naming the setting the instrument refused) and logs the failure
    // for a negative status; false then.
    bool checkStatus(int status, const char *failure, QString *error);

    bool startSweep(SweepKind kind, const SweepRequest &request, QString *error);
    int sendSweep(SweepKind kind, const SweepRequest &request, bool streaming, QString *error);
    bool startListSweep(const ListSweepRequest &request, QString *error);
    bool startStreamingSweep(SweepKind kind, double sampleRate, const SweepRequest &request, QString *error);
    bool isReady() const { return m_open && m_handle; }
    // Says "Device not open" before any lock is taken.
    bool openOrSay(QString *error) const;
    // With the device mutex held: false with "Device not open" for an object that is
    // closed or has lost its handle or channel. The library answers a call on a missing
    // channel with the clamping warning 98, which must never pass for success.
    bool readyLocked(QString *error);
    void buildFeatureSpecs();
    const FeatureSpec *ownSpec(Utils::Id id, const char *text);

    bool openLocked(QString *error);
    bool refreshDeviceNumberByUid();
    void releaseStaleHandle();
    void forgetHandle();
    void logOpenRecord(const device_info &record);
    void publishIdentity(const device_info &record);
    void powerUpAfterOpen();
    enum class Poll { Answered, TimedOut, Lost };
    Poll pollInstrument();
    Poll unanswered(int status);
    // Whether the instrument answers, as the poll and the stream's sends find it; a change
    // is logged once.
    void setResponding(bool responding);
    Poll querySupply(quint8 selector, float *voltage, float *current, const char *failure);
    Poll queryGnss();
    // Copies the polled readings into the snapshot getRealTimeStatus reads.
    void publishPolledStatus();
    bool closeDevice(bool switchOutputOff);
    bool switchOutputOffFirst();
    // Closes the handle; the cancel target goes first, so no other thread reaches it freed.
    void closeHandle();
    // Before closing an instrument that stopped answering.
    void cancelUnanswered();
    void setCancelTarget(device_handle handle);
    void handleRuntimeDisconnect();
    // A send (off the device I/O thread) found the link gone.
    void noteLinkGoneInSend();
    void resetForEthTarget();
    void updateThroughput();
    // Counts a gap when a real-time block whose send began at sendUs reached the instrument
    // later than it could play the one before; with the device mutex held.
    void noteStreamGap(quint64 sendUs, double playSeconds);
    QString connectionDisplay() const;
    Core::DeviceCapabilities buildCapabilities(quint16 deviceType) const;
    void setConnectedInfo(bool connected);
    // Open, connected and their readings off, as a close or a loss leaves them.
    void markClosed();

    // The handle cancelIo() cuts short; its mutex is never held across I/O.
    mutable QMutex m_cancelMutex;
    device_handle m_cancelTarget = nullptr;
    // What handles let go of had moved, so the count never runs backwards.
    quint64 m_trafficBefore = 0;

    // The polled readings as last published, for getRealTimeStatus on any thread.
    mutable QMutex m_statusMutex;
    Core::DeviceRealTimeStatus m_polled;

    // Identity read from other threads while open or the scanner rewrites it.
    mutable QMutex m_identityMutex;
    QString m_name;
    QString m_address;
    quint16 m_port = 0;
    Core::DeviceInfo m_info;
    Core::DeviceCapabilities m_capabilities;
    tx_capabilities m_publishedCaps = {}; // for the carrier preview; valid with m_capabilities
    bool m_publishedCapsValid = false;

    QList<const FeatureSpec *> m_refClockSourceSpecs;
    QList<const FeatureSpec *> m_loModeSpecs;
    FancyFeatureSpec m_rfPortStandardSpec;
    FancyFeatureSpec m_rfPortHighPowerSpec;
    QList<const FeatureSpec *> m_rfPortSpecs;
    FancyFeatureSpec *m_xppsSpec = nullptr;
    QList<const FeatureSpec *> m_triggerSourceSpecs;
    QList<const FeatureSpec *> m_sysClockOutSpecs;
    std::vector<std::unique_ptr<FancyFeatureSpec>> m_ownedSpecs;
};

} // namespace Vyrn
