#pragma once

#include "../core_global.h"
#include "../txpipeline/devicecapabilities.h"
#include "../txpipeline/deviceinfo.h"
#include "outputaccount.h"

#include <utils/id.h>
#include <utils/uuid.h>

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QVector>

#include <functional>
#include <mutex>
#include <optional>

namespace Core {

struct TxMScanPoint;
struct TxCarrierPlanContext;
struct TxCommonSettings;

struct GnssSettings
{
    quint8 antenna = 1;
    bool xppsEnabled = true;
    double xppsFrequencyHz = 1.0;
    double ppsDelay = 0.0;
};

// 0 and 1 are the two fixed settings of the instrument's fan command; in the automatic
// mode the auto threshold applies.
enum FanMode : int { FanFixed0 = 0, FanFixed1 = 1, FanAuto = 2 };

// The abstract instrument. Implementations guard their own state: objects are created on
// the scanner or GUI thread and opened, polled, configured and deleted on the device I/O thread.
class CORE_EXPORT IDevice
{
    Q_GADGET

public:
    enum Level { Infor = 0, Warnning = 1, Error = 2, Critical = 3 };
    Q_ENUM(Level)
    enum class WarningCategory { General = 0, Ignorable = 1 };
    Q_ENUM(WarningCategory)

    // The carrier and hardware settings applied in one configuration call, and what the
    // device writes back.
    struct Profile
    {
        double center = 1e9;
        // The part of center that is the output's own (a playback's offset), not the user's
        // carrier: a put-back does not leave it playing under another output.
        double centerOffset = 0;
        double level = -30.0;
        double sampleRate = 5e7;
        double refClockFrequency = 0;
        Utils::Id refClockSource;
        Utils::Id rfPort;
        Utils::Id loMode;
        Utils::Id triggerSource;
        Utils::Id triggerAction;
        Utils::Id triggerEdge;
        Utils::Id triggerOutSource;
        Utils::Id triggerOutAction;
        Utils::Id triggerOutEdge;
        bool systemClockOut = false;
        bool triggerOutState = false;
        bool keepResidentWaveform = false;
        Utils::Id mode;
        qint32 triggerCount = -1;
    };

    // One selectable choice of a device feature. The device owns its specs for its whole
    // life; callers only read them.
    class CORE_EXPORT FeatureSpec
    {
    public:
        virtual Utils::Id id() const = 0;
        virtual QString text() const = 0;
        virtual bool enabled() const;

    protected:
        ~FeatureSpec() = default;
    };

    struct ReferenceClockState
    {
        Utils::Id source;
        double frequency = 0;
        bool systemClockOut = false;
        bool locked = false;
    };

    IDevice();
    IDevice(const IDevice &) = delete;
    IDevice &operator=(const IDevice &) = delete;
    virtual ~IDevice();

    Utils::Uuid uuid() const { return m_uuid; }
    // Devices alive in the process, by uuid; null when none has it or the device manager
    // has dropped it (its deletion is under way).
    static IDevice *find(const Utils::Uuid &uuid);
    static IDevice *find(const QString &uuid);

    virtual QString name() = 0;
    virtual DeviceInfo deviceInfo() = 0;
    virtual DeviceCapabilities capabilities() const;
    virtual bool open(QString *error) = 0;
    virtual bool close(QString *error) = 0;
    // The close at the end of the program, where the output may be on: the output goes
    // off before anything else the close sends. Default: close().
    virtual bool closeSwitchingOutputOff(QString *error);
    // On the device I/O thread, as the program ends: RF and modulation off, and nothing
    // else; false where it was not sent. Default: nothing.
    virtual bool switchOutputOff();
    virtual void markConnectionLost();
    // From any thread: a bus call blocked on the instrument returns at once, and the device
    // counts as lost from then on. For closing the program while the instrument hangs.
    virtual void cancelIo();
    // From any thread, at the end of the program, before cancelIo() where the output may be
    // on: the instrument is told to switch its output off past whatever call holds it, so
    // that one which hangs takes it once it runs again. Without waiting for an answer;
    // nothing where that cannot be done (the default).
    virtual void switchOutputOffAside();
    // From any thread, at the moment the user's RF or MOD off (or the exit's Yes) is made and
    // before its off is queued: the off generation moves. Every act made under an older
    // generation gives way at its next record (a series of records ends; a download is given
    // up; a stream's block goes on once the off is done, where its channel still runs), so
    // the off asked for next goes at once, and none of its records that turn the output on
    // (output on, start, bus trigger) reaches the instrument. With forGood (the exit),
    // nothing turns the output on from then on, whoever asks, and a block ends. Default:
    // nothing. A stream's block gives way the same to any configuration begun on another
    // thread.
    virtual void makeWayForOff(bool forGood);
    // From any thread, without a lock: the off generation now (see makeWayForOff). Default 0.
    virtual quint64 offGeneration() const;
    // The instrument's late word on an output off that went past a call it held (aside), given
    // once it runs again: `told(true)` where it took it. Called at most once per off, on a
    // thread of the device's own, while the device lives. Default: never called.
    virtual void setLateOutputOffAnswer(std::function<void(bool taken)> told);
    // From any thread, bounded by ms: whether the instrument answers a status query within
    // ms; while another call holds the instrument, whether that call is answered. True
    // where nothing is known.
    virtual bool answersWithin(int ms);
    // From any thread: a count that changes while the instrument takes or gives bytes, so a
    // call during which it stands still is waiting on it. Constant where nothing is known.
    virtual quint64 ioTraffic() const;
    // From any thread: how long the bus call now made to the instrument has gone without
    // an answer, in milliseconds; 0 when none waits or nothing is known.
    virtual int unansweredMs() const;
    virtual bool managedByScannerSnapshot() const;
    virtual bool configureManualEthTarget(const QString &ip, quint16 port, int timeoutMs);
    virtual bool ethEndpoint(QString *ip, quint16 *port) const;
    virtual int deviceNumber() const;
    virtual bool closeForSwitch(QString *error);
    virtual bool preset(QString *error) = 0;
    virtual bool isOpen() const = 0;
    // From any thread, without a call: false from the call that went unanswered until one
    // is answered again. True where nothing is known.
    virtual bool answering() const;
    // What the library said of a failed call, noted by the driver on the calling thread so
    // the configuration that made the call can tell a hang, a refusal and a loss apart.
    // MadeWay: a transfer given up for an off asked for since (makeWayForOff), or a stream's
    // block ended or not sent for an act: no samples lost to a fault.
    enum class CallFailure { None, NoAnswer, Refused, LinkLost, Other, MadeWay };
    static void noteCallFailure(CallFailure failure);
    // The failure noted last on this thread, cleared.
    static CallFailure takeCallFailure();
    // On the thread that sends a stream's blocks: a block under way ends at its next packet
    // once goesOn() turns false (the sender's own act: its configuration, its stop), with
    // MadeWay noted. None set: the block goes on.
    static void setStreamGoesOn(std::function<bool()> goesOn);
    static bool streamGoesOn();

    // From any thread, without waiting for the instrument: its output as its answers to the
    // records that set it left it, with the numbered requests whose configurations made its
    // carrier and what its baseband plays.
    OutputAccount outputAccount() const;
    // Held by whoever configures the device for the numbered TX request `request` (0:
    // none), on the thread that makes the calls: the parts of the account that change
    // meanwhile are that request's. Configurations never overlap (one writer).
    // The act is made under the off generation given (as the request was made), else its
    // outer scope's for the device, else the device's now.
    class CORE_EXPORT ConfigurationScope
    {
    public:
        ConfigurationScope(IDevice *device, quint64 request);
        ConfigurationScope(IDevice *device, quint64 request, quint64 offGeneration);
        ~ConfigurationScope();
        ConfigurationScope(const ConfigurationScope &) = delete;
        ConfigurationScope &operator=(const ConfigurationScope &) = delete;

    private:
        friend class IDevice;
        IDevice *const m_device;
        const quint64 m_request;
        OutputAccount m_before;
        const ConfigurationScope *const m_outer; // the scope this one is held inside, on this thread
        quint64 m_offGeneration = 0;
    };
    virtual void getRealTimeStatus(DeviceRealTimeStatus &status);
    virtual void updateRealTimeStatus();
    virtual int setGNSSConstellation(quint8 constellation);
    virtual bool queryGnssSettings(GnssSettings *out);
    virtual bool configureGnssSettings(const GnssSettings &settings);
    virtual bool queryReferenceClock(ReferenceClockState *out);
    virtual bool configureSystemClockOut(bool on);
    virtual bool queryFanMode(FanMode *out);
    virtual bool configureFanMode(FanMode mode);
    virtual bool queryFanAutoThresholdCelsius(float *out);
    virtual bool configureFanAutoThresholdCelsius(float celsius);
    virtual bool queryLowPowerEnabled(bool *out);
    virtual bool configureLowPowerEnabled(bool enabled);
    virtual bool queryGpioState(quint16 *bits, int *lineCount);
    virtual bool configureGpioState(int line, bool high);
    virtual bool configuration(const Profile &requested, Profile *effective, QString *error) = 0;
    virtual QString translateErrorCode(int code, Level &level);
    virtual QString translateShortStrOfWarningCode(int code);
    virtual WarningCategory warningCategory(int code) const;
    virtual bool txLevelUnlevelActive() const;
    virtual bool downloadData(const short *iq, uint sampleCount, double sampleRate, int waveformNumber,
                              QString *error) = 0;
    // downloadData for the playback payload `payload` (its identity): while the waveform
    // memory does not change after it, the account names that payload as resident.
    bool downloadPayload(quint64 payload, const short *iq, uint sampleCount, double sampleRate, int waveformNumber,
                         QString *error);
    virtual bool downloadDataRealTime(short *iq, uint sampleCount, double sampleRate);
    virtual bool startPlaybackFrequencySweep(uint first, uint last, double start, double stop, double step,
                                             double level, double dwell, int count, QString *error);
    virtual bool startPlaybackLevelSweep(uint first, uint last, double start, double stop, double step,
                                         double frequency, double dwell, int count, QString *error);
    virtual bool startPlaybackListSweep(uint first, uint last, const QVector<TxMScanPoint> &points, int count,
                                        QString *error);
    virtual bool startStreamingFrequencySweep(double sampleRate, double start, double stop, double step, double level,
                                              double dwell, int count, QString *error);
    virtual bool startStreamingLevelSweep(double sampleRate, double start, double stop, double step, double frequency,
                                          double dwell, int count, QString *error);
    virtual bool startStreamingListSweep(double sampleRate, const QVector<TxMScanPoint> &points, int count,
                                         QString *error);
    virtual int configureFrequencySweep(double start, double stop, double step, double level, double dwell, int count,
                                        QString *error) = 0;
    virtual bool queryFrequencySweep(double *start, double *stop, double *step, double *level, double *dwell,
                                     int *count, QString *error) = 0;
    virtual int configureLevelSweep(double start, double stop, double step, double frequency, double dwell, int count,
                                    QString *error) = 0;
    virtual bool queryLevelSweep(double *start, double *stop, double *step, double *frequency, double *dwell,
                                 int *count, QString *error) = 0;
    virtual int configureListSweep(const double *frequencies, const double *levels, const double *dwells,
                                   int pointCount, int count, QString *error) = 0;
    // pointCount carries the arrays' capacity in and the number of points read out.
    virtual bool queryListSweep(double *frequencies, double *levels, double *dwells, int *pointCount, int *count,
                                QString *error) = 0;
    virtual bool previewCarrierPlan(TxCarrierPlanContext *carrier, TxCommonSettings *settings, QString *error);
    virtual bool startPlayback(int count, uint first, uint last, QString *error) = 0;
    virtual bool triggerStop(QString *error);
    virtual bool hasWarning();
    virtual bool hasError();
    virtual QList<const FeatureSpec *> refClockSourceSpecs();
    virtual QList<const FeatureSpec *> loModeSpecs();
    virtual QList<const FeatureSpec *> rfPortSpecs();
    virtual QList<const FeatureSpec *> triggerSourceSpecs();
    virtual QList<const FeatureSpec *> sysClockOutSpecs();
    virtual QList<const FeatureSpec *> modeSpecs();

protected:
    // The device's own account, as its snapshot says now (default: linked while open,
    // everything else unknown).
    virtual OutputAccount readOutputAccount() const;
    // A new link: no request made what the instrument holds now, and no download its memory.
    void forgetOutputRequests();
    // On the calling thread: the request of the innermost configuration scope held there
    // for this device; 0 outside any.
    quint64 configuringRequest() const;
    // On the calling thread: the off generation of the innermost configuration scope held
    // there for this device; none outside any.
    std::optional<quint64> configuringOffGeneration() const;
    // On the configuring thread, as a configuration scope begins and ends. Default: nothing.
    virtual void configurationBegins();
    virtual void configurationEnds();

private:
    const Utils::Uuid m_uuid;
    // The requests that made the account's parts, as the configuration scopes found them.
    mutable std::mutex m_tagMutex;
    quint64 m_carrierRequest = 0;
    quint64 m_basebandRequest = 0;
    // The payload downloaded last, and the account's memoryChanges right after it.
    quint64 m_downloadedPayload = 0;
    quint32 m_memoryAfterDownload = 0;
};

// One instrument a scan listed: one the manager already holds, named by its UID only (it
// may be dropped before the result arrives), or an object the scanner made for a new one,
// which passes to the manager with the result.
struct ScannedDevice
{
    quint64 uid = 0;
    IDevice *created = nullptr;

    friend bool operator==(const ScannedDevice &a, const ScannedDevice &b)
    {
        return a.uid == b.uid && a.created == b.created;
    }
};

// Finds the attached instruments; runs in a thread of its own.
class CORE_EXPORT IDeviceScanner : public QObject
{
    Q_OBJECT

public:
    explicit IDeviceScanner(QObject *parent = nullptr);

    // The attached instruments: held ones by UID, new ones as objects made here.
    virtual QList<ScannedDevice> scan() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    void devicesDiscovered(QList<Core::ScannedDevice> devices);
    void stopped();
};

// Makes an Ethernet device for an address the user typed in.
class CORE_EXPORT IManualEthDeviceFactory
{
public:
    virtual ~IManualEthDeviceFactory();
    // A new, unopened device, or null with the reason in `error`.
    virtual IDevice *createManualEthDevice(const QString &ip, quint16 port, int timeoutMs, QString *error) = 0;
};

} // namespace Core

Q_DECLARE_METATYPE(Core::IDevice *)
Q_DECLARE_METATYPE(Core::ScannedDevice)
Q_DECLARE_METATYPE(Core::IDevice::Profile)
Q_DECLARE_METATYPE(Core::GnssSettings)
