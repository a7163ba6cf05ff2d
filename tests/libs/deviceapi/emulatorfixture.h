// An in-process instrument emulator on a free loopback port, and a device
// object connected to it over the Ethernet bus.
#pragma once

#include <deviceapi/device.h>
#include <deviceapi/modulepath.h>
#include <deviceapi/testingseams.h>
#include <deviceapi/waits.h>

#include <instrumentcore.h>
#include <tcpserver.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

Q_DECLARE_METATYPE(emulator::Fault::Kind)

inline interface_settings LoopbackSettings(uint16_t port, int32_t timeoutMs)
{
    interface_settings s{};
    s.kind = INTERFACE_ETH;
    s.address[0] = 127;
    s.address[3] = 1;
    s.port = port;
    s.timeout_ms = timeoutMs;
    return s;
}

inline eth_settings LoopbackEth(uint16_t port, int32_t timeoutMs)
{
    eth_settings s{};
    s.address[0] = 127;
    s.address[3] = 1;
    s.port = port;
    s.timeout_ms = timeoutMs;
    return s;
}

// Runs the library's sleeps in virtual time while it is installed.
class VirtualClock final : public dorvik::WaitClock
{
public:
    VirtualClock() { dorvik::SetWaitClockForTesting(this); }
    ~VirtualClock() override { dorvik::SetWaitClockForTesting(nullptr); }

    TimePoint now() override { return TimePoint{} + elapsed; }
    void sleepFor(Duration d) override { elapsed += d; }

    Duration elapsed{0};
};

// What set-up (connects, opens, first configuration) may take on a loaded machine
// running the sanitizer build.
constexpr int32_t kSetupTimeoutMs = 10000;

// What a loaded two-core machine running the sanitizer build may add to a wait measured
// on the wall clock: a bound on one is a guard against seconds where none belong.
constexpr int kLoadSlackMs = 1500;

// While one lives, every Ethernet bus waits at least kSetupTimeoutMs for a reply: set-up
// runs under it, the call under test after it with the bus's own time-out. Connect
// attempts keep their own share, so a refused connect fails as fast as ever.
struct GenerousSetup
{
    GenerousSetup()
    {
        if (depth()++ == 0)
            dorvik::SetEthTimeoutFloorForTesting(kSetupTimeoutMs);
    }
    ~GenerousSetup()
    {
        if (--depth() == 0)
            dorvik::SetEthTimeoutFloorForTesting(0);
    }
    GenerousSetup(const GenerousSetup &) = delete;
    GenerousSetup &operator=(const GenerousSetup &) = delete;
    // Set-up in the test's thread may open a device on another.
    static std::atomic<int> &depth()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

struct EmulatorFixture
{
    // Room for a loaded machine; tests of time-outs pass their own.
    explicit EmulatorFixture(int32_t timeoutMs = 2000)
        : server(core)
        , port(server.start())
        , settings(LoopbackSettings(port, timeoutMs))
    {
        device.channelCount = 1;
    }

    // Creates and opens the device's Ethernet bus, as set-up.
    int connect()
    {
        GenerousSetup setup;
        return dorvik::CreateBus(&device, settings, 0);
    }

    emulator::InstrumentCore core;
    emulator::TcpServer server;
    uint16_t port;
    interface_settings settings;
    device_object device;
};

// A boot image of the bus controller: its signature, then varied bytes.
inline std::vector<uint8_t> BusFirmwareImage(size_t size, uint8_t seed = 1)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = uint8_t(i * 13 + seed);
    image[0] = 'C';
    image[1] = 'Y';
    return image;
}

// A CalFile folder with a limits file, used in place of the library's own folder.
struct CalFileFixture
{
    explicit CalFileFixture(uint16_t deviceType, const QByteArray &ini)
    {
        QDir(dir.path()).mkpath("CalFile");
        QFile file(dir.path() + QString("/CalFile/%1.ini").arg(deviceType, 3, 10, QChar('0')));
        file.open(QIODevice::WriteOnly);
        file.write(ini);
        dorvik::SetLibraryFolderForTesting(dir.path().toStdString());
    }
    ~CalFileFixture() { dorvik::SetLibraryFolderForTesting({}); }

    QTemporaryDir dir;
};

inline std::vector<std::vector<uint8_t>> Records(const emulator::InstrumentCore &core, uint8_t id)
{
    std::vector<std::vector<uint8_t>> out;
    for (auto &record : core.commands())
        if (record[0] == id)
            out.push_back(record);
    return out;
}

// Limits of the model the emulator reports (type 132).
const QByteArray kModelLimits = "[TX_FREQ_FIXED]\nmin=100000\nmax=6000000000\n"
                                "[TX_FREQ_STEP]\nmin=1\nmax=1000000000\n"
                                "[TX_LEVEL_FIXED]\nmin=-120\nmax=20\n"
                                "[TX_LEVEL_STEP]\nmin=0.01\nmax=10\n"
                                "[TX_DWELLTIME]\nmin=0.001\nmax=10\n";

// An instrument opened over Ethernet against the emulator, in virtual time.
struct OpenDevice
{
    explicit OpenDevice(const QByteArray &limits = kModelLimits) : calFiles(132, limits) {}

    int open()
    {
        const eth_settings eth = LoopbackEth(emu.port, 500);
        GenerousSetup setup;
        return device_open_eth(&eth, 1, &handle, channels, &info);
    }
    // Opens it and clears the emulator's log of the open, so that a test sees only its
    // own commands: 0 when opened, which the test function checks before going on.
    [[nodiscard]] int openClean()
    {
        const int result = open();
        emu.core.clearLog();
        return result;
    }
    ~OpenDevice()
    {
        if (handle)
            device_close(&handle);
    }

    VirtualClock clock;
    CalFileFixture calFiles;
    EmulatorFixture emu;
    device_handle handle = reinterpret_cast<device_handle>(0x1);
    channel_handle channels[1] = {};
    device_info info{};
};

