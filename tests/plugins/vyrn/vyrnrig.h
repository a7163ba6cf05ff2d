// A VYRN driver object aimed at the instrument emulator over loopback TCP.
#pragma once

#include "emulatorfixture.h"
#include "signalwait.h"

#include <vyrn/driver/fancydevice.h>
#include <vyrn/driver/identifiers.h>

#include <core/devicemanager/devicemanager.h>
#include <deviceapi/bytes.h>
#include <deviceapi/command_record.h>
#include <usbfrontend.h>

#include <QPair>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <mutex>

using emulator::Fault;

namespace VyrnTest {

constexpr quint64 kUid = 0x0123456789ABCDEFull;

// Exposes the mode a configuration for streaming leaves behind.
class TestDevice final : public Vyrn::FancyDevice
{
public:
    ~TestDevice() override
    {
        if (onDestroyed)
            onDestroyed();
    }
    // Opening is set-up: what the tests time-out comes after it.
    bool open(QString *error) override
    {
        GenerousSetup setup;
        return FancyDevice::open(error);
    }
    // The device mutex, as a streaming worker holds it during a send.
    QMutex &deviceMutex() { return m_mutex; }

    bool downloadDataRealTime(short *iq, uint sampleCount, double sampleRate) override
    {
        if (beforeRealTimeDownload)
            beforeRealTimeDownload();
        return FancyDevice::downloadDataRealTime(iq, sampleCount, sampleRate);
    }

    std::function<void()> onDestroyed; // called on the thread that deletes the device
    // Called on the streaming worker before each block goes out; set before streaming.
    std::function<void()> beforeRealTimeDownload;
};

// Where the driver's output account says something the emulated instrument does not hold:
// empty when every known part agrees with the instrument's own state (an unknown part
// agrees with anything).
inline QString accountDisagrees(const Core::OutputAccount &account, const emulator::OutputState &held)
{
    using Part = Core::OutputAccount::Part;
    QStringList parts;
    if (!account.linked)
        return QStringLiteral("no link");
    const auto check = [&parts](const char *name, Part part, bool on) {
        if (part != Part::Unknown && (part == Part::On) != on)
            parts << QStringLiteral("%1 %2 against %3").arg(QLatin1String(name), QLatin1String(Core::toString(part)),
                                                            on ? QStringLiteral("on") : QStringLiteral("off"));
    };
    check("RF", account.rf, held.rf);
    check("MOD", account.modulation, held.modulation);
    // A finite output that played out still runs in the account.
    check("channel", account.running, held.running || (held.ended && account.finite));
    using C = Core::OutputAccount::Carrier;
    using EC = emulator::OutputState::Carrier;
    const bool carrierAgrees = account.carrier == C::Unknown
                               || (account.carrier == C::None && held.carrier == EC::None)
                               || (account.carrier == C::Fixed && held.carrier == EC::Fixed
                                   && account.center == held.frequency && account.level == held.level)
                               || (account.carrier == C::FrequencySweep && held.carrier == EC::FrequencySweep)
                               || (account.carrier == C::LevelSweep && held.carrier == EC::LevelSweep)
                               || (account.carrier == C::ListSweep && held.carrier == EC::List);
    if (!carrierAgrees)
        parts << QStringLiteral("carrier %1 at %2 Hz against %3 at %4 Hz")
                     .arg(int(account.carrier))
                     .arg(account.center)
                     .arg(int(held.carrier))
                     .arg(held.frequency);
    using B = Core::OutputAccount::Baseband;
    using EB = emulator::OutputState::Baseband;
    const bool basebandAgrees = account.baseband == B::Unknown
                                || (account.baseband == B::None && held.baseband == EB::None)
                                || (account.baseband == B::Plain && held.baseband == EB::Plain)
                                || (account.baseband == B::Stream && held.baseband == EB::Stream
                                    && account.sampleRate == held.streamRate)
                                || (account.baseband == B::Playlist && held.baseband == EB::Playlist);
    if (!basebandAgrees)
        parts << QStringLiteral("baseband %1 against %2").arg(int(account.baseband)).arg(int(held.baseband));
    return parts.join(QStringLiteral(", "));
}

// An instrument of the given type and hardware version behind the emulator, and a
// driver object aimed at it over loopback TCP, in the library's virtual time.
struct Rig
{
    explicit Rig(quint16 type = 132, quint16 hardwareVersion = 0x0102, const QByteArray &limits = kModelLimits)
        : calFiles(type, limits)
    {
        std::vector<uint8_t> identity(dorvik::kQueryReplySize);
        dorvik::StoreLe(identity.data(), kUid);
        dorvik::StoreLe(identity.data() + 8, type);
        dorvik::StoreLe(identity.data() + 10, hardwareVersion);
        dorvik::StoreLe<uint32_t>(identity.data() + 76, 0xCAFE);
        emu.core.setQueryReply(137, identity);
        // The fixture's room for a loaded machine: tests of time-outs set their own.
        QVERIFY(device.configureManualEthTarget("127.0.0.1", emu.port, emu.settings.timeout_ms));
    }

    std::vector<std::vector<uint8_t>> records(uint8_t id) const { return Records(emu.core, id); }
    std::vector<int> commandIds() const
    {
        std::vector<int> ids;
        for (const auto &record : emu.core.commands())
            if (record[0] != 91)
                ids.push_back(record[0]);
        return ids;
    }
    bool sent(int id) const { return sentCount(id) > 0; }
    long sentCount(int id) const
    {
        const auto ids = commandIds();
        return long(std::count(ids.begin(), ids.end(), id));
    }

    VirtualClock clock;
    CalFileFixture calFiles;
    EmulatorFixture emu;
    TestDevice device;
};

constexpr int kStartCommand = 18;
constexpr int kCloseCommand = 52;
constexpr int kChannelPresetCommand = 58;
constexpr int kFanCommand = 21;
constexpr int kBusTriggerCommand = 25;
constexpr int kPowerStateCommand = 23;
constexpr int kGpioResetCommand = 28;
constexpr int kPlaylistCommand = 50;
constexpr int kLoModeCommand = 59;
constexpr int kPortCommand = 62;
constexpr int kClearWaveformCommand = 56;
constexpr int kDownloadCommand = 57;
constexpr int kTriggerCommand = 73;
constexpr int kFixedCarrierCommand = 74;
constexpr int kFrequencySweepCommand = 75;
constexpr int kLevelSweepCommand = 76;
constexpr int kListSweepCommand = 77;
constexpr int kOutputCommand = 78;
constexpr int kPlainStreamCommand = 79;
constexpr int kRealtimeStreamCommand = 80;

// A VYRN of type 132 behind the emulator, for tests that drive it through Core.
struct EmulatedInstrument
{
    EmulatedInstrument() { emu.core.setIdentity(132, kUid, 0xCAFE); }

    // The latest fixed carrier the instrument received: centre and level.
    QPair<double, double> lastCarrier() const
    {
        const auto carrier = Records(emu.core, kFixedCarrierCommand);
        if (carrier.empty())
            return {};
        return {dorvik::LoadLe<double>(carrier.back().data() + 16), dorvik::LoadLe<double>(carrier.back().data() + 24)};
    }

    VirtualClock clock;
    CalFileFixture calFiles{132, kModelLimits};
    EmulatorFixture emu;
};

// A VYRN of type 132 as the only instrument on the in-process USB bus; the limits
// file and the clock come from the test.
struct UsbInstrument
{
    UsbInstrument()
    {
        core.setIdentity(132, kUid, 0xCAFE);
        usb.attach(core);
        usb.install();
    }

    // Its record in the library's USB listing.
    device_info listed() const
    {
        std::array<device_info, 4> records{};
        uint32_t count = 0;
        if (device_list_usb(records.data(), &count) < 0 || count != 1)
            return {};
        return records[0];
    }

    emulator::InstrumentCore core;
    emulator::UsbFrontEnd usb;
};

// Notes, while one lives, the thread that sends each of the library's command records
// (every record that may change the output), also those a lost link no longer carries.
class CommandThreads
{
public:
    CommandThreads()
    {
        std::lock_guard<std::mutex> lock(mutex());
        sent().clear();
        dorvik::SetCommandWatchForTesting(&note);
    }
    ~CommandThreads() { dorvik::SetCommandWatchForTesting(nullptr); }
    CommandThreads(const CommandThreads &) = delete;
    CommandThreads &operator=(const CommandThreads &) = delete;

    int count() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return sent().size();
    }
    // "record on thread" for each record sent off the device I/O thread.
    QStringList offTheDeviceIoThread() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        QStringList off;
        for (const auto &[record, thread] : sent()) {
            if (thread != QLatin1String("DeviceStatusUpdateThread"))
                off << QStringLiteral("%1 on \"%2\"").arg(record).arg(thread);
        }
        return off;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QVector<QPair<int, QString>> &sent()
    {
        static QVector<QPair<int, QString>> records;
        return records;
    }
    static void note(uint8_t record)
    {
        const QString thread = QThread::currentThread()->objectName();
        std::lock_guard<std::mutex> lock(mutex());
        sent().append({int(record), thread});
    }
};

// The instrument takes a real-time stream at this rate, as the streaming business's
// configuration sets it: sends go only to a stream taken at their rate.
inline bool streamAt(Core::IDevice *device, double rate)
{
    Core::IDevice::Profile profile;
    profile.mode = Vyrn::Ids::ModeStream;
    profile.center = 1e9;
    profile.level = -10;
    profile.sampleRate = rate;
    profile.triggerCount = -1;
    QString error;
    return device->configuration(profile, nullptr, &error);
}

// Registers the device and makes it the manager's current one; true when it opened.
inline bool switchTo(Core::IDevice *device)
{
    GenerousSetup setup;
    Core::DeviceManager::registerDevice(device);
    QSignalSpy switched(Core::DeviceManager::instance(), &Core::DeviceManager::deviceSwitchFinished);
    Core::DeviceManager::setCurrentDevice(device);
    return TestSupport::waitForSignals(switched, 1, 30000) && switched.last().at(1).toBool();
}

// A driver object on the emulated instrument becomes the current device, with the
// status poll stopped; false when it did not open. No fault makes it time out: with the
// poll stopped, a call unanswered on a loaded machine would never be handed again.
inline bool openEmulated(const EmulatedInstrument &instrument)
{
    auto *device = new TestDevice; // the manager owns it once registered
    if (!device->configureManualEthTarget("127.0.0.1", instrument.emu.port, kSetupTimeoutMs)) {
        delete device;
        return false;
    }
    Core::DeviceManager::setStartupAutoSelectSuppressed(true, false);
    if (!switchTo(device))
        return false;
    Core::DeviceManager::stopStatusUpdates();
    return true;
}

} // namespace VyrnTest

using namespace VyrnTest;
