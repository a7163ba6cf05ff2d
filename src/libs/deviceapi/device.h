// The device object behind a device_handle.
#pragma once

#include "abus.h"
#include "calibration.h"
#include "command_record.h"
#include "gnsstime.h"
#include "modulation.h"
#include "outputaccount.h"
#include "wavepackets.h"

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorvik {

constexpr int kMaxChannels = 16;
constexpr int kMaxListPoints = 4000;
constexpr int kPlaylistCapacity = 16;
static_assert(OutputAccount::kChannels == kMaxChannels);

struct ListPoint
{
    double frequency = 0;
    double level = 0;
    float dwell = 0;
};

struct PlaylistEntry
{
    uint16_t waveform = 0;
    int32_t playCount = 0;
    double sampleRate = 0;
};

struct SweepBlock
{
    double start = 0;
    double stop = 0;
    double step = 0;
    double other = 0; // level of a frequency sweep, frequency of a level sweep
    float dwell = 0;
};

// What validation mirrors per channel; device_preset copies the defaults back.
struct ChannelState
{
    bool running = false;
    uint8_t loMode = 0;
    uint16_t port = 0;
    double fixedFrequency = 0;
    double fixedLevel = 0;
    SweepBlock frequencySweep;
    SweepBlock levelSweep;
    std::vector<ListPoint> listPoints; // grows on demand up to kMaxListPoints
    int32_t listCount = 0;
    std::array<uint8_t, 8> triggerBytes = {}; // bytes 12..19 of the last command 73
    bool hasTriggerSettings = false;
    trigger_settings triggerSettings{};        // values pointer kept null; see triggerValues
    std::vector<uint32_t> triggerValues;
    std::array<uint8_t, 2> output = {};
    uint8_t streamMode = 0; // 0 plain, 1 sample rate, 2 playback list
    double streamSampleRate = 0;
    std::array<PlaylistEntry, kPlaylistCapacity> playlist = {};
    int32_t playlistCount = 0;
};

struct GnssSettings
{
    bool first = false;
    bool second = false;
    float firstValue = 0;
    float secondValue = 0;
};

// Readings the queries store in the device object.
struct DeviceReadings
{
    double temperature = 0;                   // degrees, query 149
    std::array<uint8_t, 4> calibrationState{}; // query 22, bytes 0..3
    std::array<uint8_t, 4> lockFlags{};        // query 135, 0 means locked
    uint8_t clockSource = 0;                  // query 202
    double clockFrequency = 0;
    uint8_t clockFlag = 0;
    uint64_t monitorCount = 0;                // query 161
    uint16_t monitorSamples = 0;
    uint64_t monitorReference = 0;
    std::array<float, 4> powerSupply{};       // query 194
    gnss_data gnss{};                         // query 156
};

struct GridEntry
{
    int64_t start = 0;
    int64_t stop = 0;
    int64_t step = 0;
};

// Level limits of one signal path: per temperature point an upper and a lower
// row of hundredths of a dB, one value per grid point.
struct LevelPath
{
    std::vector<int16_t> temperatures; // hundredths of a degree
    std::vector<std::vector<int16_t>> upper;
    std::vector<std::vector<int16_t>> lower;
};

struct LevelTables
{
    std::vector<GridEntry> entries;
    std::vector<double> grid;
    LevelPath standard;
    LevelPath port1;
};

constexpr size_t kAmpCompTableSize = 10008;

} // namespace dorvik

struct DORVIK_INTERNAL device_object
{
    uint16_t channelCount = 0;
    uint16_t deviceType() const { return identity.device_type; }

    std::array<uint8_t, 24> clock{};
    dorvik::GnssSettings gnss;
    uint8_t fanByte = 0;
    float fanValue = 0;
    uint8_t gpioByte = 0;
    uint16_t gpioMask = 0;
    uint8_t powerState = 0;
    uint16_t calibrationMode = 0;
    dorvik::CalibrationTables calibration;
    std::array<uint8_t, 37> triggerOut{}; // bytes 8..44 of command 61

    std::array<dorvik::ChannelState, dorvik::kMaxChannels> channels;
    std::array<dorvik::ChannelState, dorvik::kMaxChannels> channelDefaults;
    dorvik::OutputAccount account; // what the instrument took, apart from the mirror above

    interface_settings iface{};
    std::unique_ptr<dorvik::abus> bus;

    device_info identity{};
    std::array<uint8_t, 4> expectedLock{};
    dorvik::DeviceReadings readings;
    dorvik::LevelTables levelTables;
    std::vector<uint8_t> ampCompTable; // the channel's amplitude-compensation table
    std::unique_ptr<dorvik::WavePacketManager> packets;
    dorvik::GnssTimeBase gnssTime;
    std::unique_ptr<dorvik::ModState> mod; // made by the first mod_* call
    device_record_gate recordGate = nullptr;
    void *recordGateContext = nullptr;
    // The status the instrument answered the last record it refused with; 0 when that
    // refusal carried none (a USB stall).
    std::atomic<int32_t> refusalStatus{0};
};

namespace dorvik {

// Makes and opens the bus for the record's interface kind and installs it in
// the device, replacing the previous one. -1 for an unknown kind, which
// leaves the previous bus in place; otherwise the new bus's open status.
DORVIK_INTERNAL int CreateBus(device_object *device, const interface_settings &settings, uint8_t index);

// The device a channel handle reaches, when its index is valid; null otherwise.
DORVIK_INTERNAL device_object *ChannelDevice(const channel_handle *channel);
// A channel-list record for count handles (count = the device's channel count
// writes the indices 0, 1, 2, ...).
DORVIK_INTERNAL command_record ChannelListRecord(uint8_t id, const device_object *device,
                                                 const channel_handle *channels, int count);
// The output record (78) of one channel: RF and modulation on or off.
DORVIK_INTERNAL command_record OutputRecord(const device_object *device, const channel_handle *channel, uint8_t rf,
                                            uint8_t modulation);
// Stops the channel when it is running: 0 or channel_stop's status.
DORVIK_INTERNAL int StopIfRunning(channel_handle *channel);
// Stops the channel when it is running, then sends the record.
DORVIK_INTERNAL int StopAndSend(channel_handle *channel, command_record &record);

// What an open keeps instead of freeing it: the calibration opens go on with
// an instrument whose calibration data are missing.
enum class OpenKeep { Nothing, CalibrationMissing };
DORVIK_INTERNAL int DeviceOpenUsb(uint8_t index, device_handle *handle, channel_handle *channels, device_info *info,
                                  OpenKeep keep);
DORVIK_INTERNAL int DeviceOpenEth(const eth_settings *settings, device_handle *handle, channel_handle *channels,
                                  device_info *info, OpenKeep keep);
// Command 40 over a temporary bus, then 2 s for the power change: 0 or -1.
DORVIK_INTERNAL int DeviceIgnorePowerDelivery(const interface_settings &settings, uint8_t index);
// A handle of channel 0 of the device.
DORVIK_INTERNAL channel_handle FirstChannel(device_handle *handle);

// Query 137 into the identity, copied to info with the bus and link texts.
DORVIK_INTERNAL int DeviceFillOpenInfo(device_object *device, device_info *info, const char *link);
// Query 137 alone: the identity with its hw, mcu, fpga and eio texts; the query's status.
DORVIK_INTERNAL int DeviceQueryIdentity(device_object *device, device_info *info);
DORVIK_INTERNAL int DeviceWriteUsbIdentity(device_object *device);
DORVIK_INTERNAL void DeviceInitChannels(device_object *device, device_handle *handle, channel_handle *channels);
DORVIK_INTERNAL int DeviceWaitCalibrationState(device_object *device);
// Parses "key: value" lines of the kernel information: the power-source type, 0
// when absent or not a whole number, -1 when the transfer failed.
DORVIK_INTERNAL int DeviceQueryKernelInfo(device_object *device);
DORVIK_INTERNAL int ParsePowerSourceType(const char *text, size_t length);
// The kernel information's "key: value" lines (one leading blank of a value
// dropped, a later key replacing an earlier one, lines without ":" skipped).
DORVIK_INTERNAL std::map<std::string, std::string> ParseKernelInfo(const char *text, size_t length);
constexpr size_t kKernelInfoCapacity = 4096;
constexpr char kKernelInfoCommand[] = "qdt --device-kernel-info-all";

// The most instruments one USB listing reports.
constexpr uint32_t kUsbListCapacity = 16;

// Level tables and limits.
DORVIK_INTERNAL int DeviceLoadTables(device_object *device, int mode);
// 0 with the allowed range over the grid points of [f1, f2], or 99 when the
// tables give no usable row there.
DORVIK_INTERNAL int TxLevelLimits(const device_object *device, bool port1, double f1, double f2, float temperature,
                                  float *maxLevel, float *minLevel);
DORVIK_INTERNAL int CheckOutputPowerLimit(device_handle *handle, const double *frequencies, const float *levels,
                                          int count);
// The same check over points produced one at a time; next() returns false after
// the last. A point may stand for a frequency span [low, high] at one level:
// every grid point of the span is checked.
using PointSource = std::function<bool(double &low, double &high, float &level)>;
DORVIK_INTERNAL int CheckOutputPower(device_handle *handle, const PointSource &next);

// Sends samples (n 16-bit values) as waveform packets: 0, 10 when the bus
// timed out, -8 on another bus failure, 98 when a download does not fit. A
// stream's packets are streamBlock bytes long (0: the stream block size).
DORVIK_INTERNAL int DeviceWriteSamples(device_object *device, WriteMode mode, const int16_t *samples, uint64_t n,
                                       uint16_t *segment, double rate, uint32_t streamBlock = 0);

// The rate a stream or playback entry is played at.
DORVIK_INTERNAL double SnapSampleRate(double rate);

} // namespace dorvik
