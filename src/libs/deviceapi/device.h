// The device object behind a device_handle.
#pragma once

#include "abus.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace dorvik {

constexpr int kMaxChannels = 16;
constexpr int kMaxListPoints = 4000;
constexpr int kPlaylistCapacity = 16;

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
    std::array<uint8_t, 8> trigger = {};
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
};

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
    std::array<uint8_t, 37> triggerOut{}; // bytes 8..44 of command 61

    std::array<dorvik::ChannelState, dorvik::kMaxChannels> channels;
    std::array<dorvik::ChannelState, dorvik::kMaxChannels> channelDefaults;

    interface_settings iface{};
    std::unique_ptr<dorvik::abus> bus;

    device_info identity{};
    std::array<uint8_t, 4> expectedLock{};
    dorvik::DeviceReadings readings;
};

namespace dorvik {

// Makes and opens the bus for the record's interface kind and installs it in
// the device, replacing the previous one. -1 for an unknown kind, which
// leaves the previous bus in place; otherwise the new bus's open status.
DORVIK_INTERNAL int CreateBus(device_object *device, const interface_settings &settings, uint8_t index);

} // namespace dorvik
