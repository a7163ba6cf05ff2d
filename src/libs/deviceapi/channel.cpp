/*
 * Turns the channel calls of the C interface into command records and answers the channel queries
 * from state kept in device_object. A call resolves its handle through ChannelDevice, builds a
 * record and passes it to DeviceSendCommand, which also mirrors the setting into the channel state
 * that the query calls read back. Changes of port, LO mode, trigger, preset or amplitude
 * compensation first stop a running channel and leave it stopped, so the caller has to start it
 * again.
 */
#include "device.h"
#include "inilimits.h"
#include "waits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dorvik {
namespace {

// Pause between the stream reset and record 27 in channel_stop.
constexpr auto kStopSettle = std::chrono::milliseconds(2);
constexpr auto kSliceGap = std::chrono::milliseconds(1);

// A missing key gives 0.0, and so does text that strtod cannot read, so a caller cannot tell an
// absent limit from a limit of zero.
double IniNumber(uint16_t type, const char *section, const char *key)
{
    char text[64];
    return IniGetValue(type, section, key, text) == kIniFound ? std::strtod(text, nullptr) : 0.0;
}

// A one-channel list record for the handle's channel.
command_record ChannelCommand(uint8_t id, const device_object *device, const channel_handle *channel)
{
    return ChannelListRecord(id, device, channel, 1);
}

} // namespace

// The handle refers to a pointer to the device, not to the device itself, so once that pointer is
// cleared the handles sharing it resolve to null. An index at or above channelCount is refused in
// the same way.
device_object *ChannelDevice(const channel_handle *channel)
{
    if (!channel || !channel->device || !*channel->device)
        return nullptr;
    device_object *device = *channel->device;
    if (device->channelCount < 1 || channel->index >= device->channelCount)
        return nullptr;
    return device;
}

// Writes the count at 8 and 16-bit channel indices from 10, at most kMaxChannels of them. When
// count equals channelCount the indices are simply 0, 1, 2 and so on, and the handles are not
// read; a shorter list takes each index from its handle.
command_record ChannelListRecord(uint8_t id, const device_object *device, const channel_handle *channels, int count)
{
    command_record record(id);
    record.put<int16_t>(8, int16_t(count));
    for (int i = 0; i < count && i < kMaxChannels; ++i)
        record.put<int16_t>(10 + 2 * i, int16_t(count == device->channelCount ? i : channels[i].index));
    return record;
}

command_record OutputRecord(const device_object *device, const channel_handle *channel, uint8_t rf,
                            uint8_t modulation)
{
    command_record record = ChannelListRecord(78, device, channel, 1);
    // RecordKind tests these two bytes: both zero counts as output down, either one set as output
    // on.
    record.bytes[42] = rf;
    record.bytes[43] = modulation;
    return record;
}

// A failed stop ends the call with its status and the record is not sent. The handle needs no
// further check before sending, since StopIfRunning has already refused one without a device.
int StopAndSend(channel_handle *channel, command_record &record)
{
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    return DeviceSendCommand(ChannelDevice(channel), record);
}

// Relies on the running flag that ValidateCommand sets for record 18 and clears for record 17, so
// an idle channel causes no traffic.
int StopIfRunning(channel_handle *channel)
{
    const device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    return device->channels[channel->index].running ? channel_stop(channel) : 0;
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

int channel_start(channel_handle *channel)
{
    device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record start = ChannelCommand(18, device, channel);
    return DeviceSendCommand(device, start);
}

// Stops every channel of the device, so channels must point to an array with one handle per
// channel. The steps are record 17, record 26, a stream reset, a pause and record 27; the first
// failure ends the sequence and the later steps are not sent.
int channel_stop(channel_handle *channels)
{
    device_object *device = ChannelDevice(channels);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const int count = device->channelCount;
    // Done before anything is sent, so a handle of another device leaves this one untouched. With
    // three channels, handles 1 and 2 are compared with the device of handle 0.
    for (int i = 1; i < count; ++i)
        if (ChannelDevice(&channels[i]) != device)
            return DORVIK_PARAM_OUT_OF_RANGE;

    for (uint8_t id : {17, 26}) {
        command_record step = ChannelListRecord(id, device, channels, count);
        if (const int status = DeviceSendCommand(device, step))
            return status;
    }
    // The reset goes straight to the bus and not through DeviceSendCommand, so a failure has to be
    // reported to the account here.
    if (const int status = device->bus->reset_stream()) {
        device->account.callAnswered(status);
        return status;
    }
    Waits().sleepFor(kStopSettle);
    command_record last = ChannelListRecord(27, device, channels, count);
    return DeviceSendCommand(device, last);
}

// The result is that of record 58 alone: the stream and output resets run even when it fails, and
// their own results are dropped.
int channel_preset(channel_handle *channel)
{
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    device_object *device = ChannelDevice(channel);
    command_record preset = ChannelCommand(58, device, channel);
    const int status = DeviceSendCommand(device, preset);
    const stream_config plain{};
    const trigger_settings noTrigger{};
    tx_config_stream(channel, 0, &plain, &noTrigger);
    tx_config_output(channel, 0, 0);
    return status;
}

// The second argument is ignored, and the running flag is neither tested nor changed.
int channel_bus_trigger(channel_handle *channel, int)
{
    device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record trigger = ChannelCommand(25, device, channel);
    return DeviceSendCommand(device, trigger);
}

// Combines the stored trigger settings with the caller's action, so the settings must be stored
// beforehand; without them the call is refused before the channel is stopped.
int channel_config_trigger(channel_handle *channel, int, uint8_t action)
{
    device_object *device = ChannelDevice(channel);
    if (!device || !device->channels[channel->index].hasTriggerSettings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    const trigger_settings &stored = device->channels[channel->index].triggerSettings;
    command_record trigger(73);
    trigger.put<uint16_t>(8, channel->index);
    // Sources 0 and 1 go out unchanged and higher ones are lowered by one, so 2 is sent as 1 and 3
    // as 2. Byte 13 carries the falling edge separately.
    trigger.bytes[12] = stored.source <= 1 ? stored.source : uint8_t(stored.source - 1);
    trigger.bytes[13] = stored.source == TRIGGER_EXTERNAL_FALLING ? 1 : 0;
    trigger.bytes[14] = action;
    trigger.put<int32_t>(16, int32_t(stored.count));
    return DeviceSendCommand(device, trigger);
}

int channel_query_trigger(channel_handle *channel, uint16_t *reserved, uint8_t *action)
{
    const device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    if (reserved)
        *reserved = 0;
    // The stored bytes begin at byte 12 of record 73, so index 2 is byte 14, the action. Nothing
    // is asked of the instrument.
    if (action)
        *action = device->channels[channel->index].triggerBytes[2];
    return 0;
}

int channel_config_port(channel_handle *channel, uint16_t port)
{
    device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record = ChannelCommand(62, device, channel);
    record.put<uint16_t>(42, port);
    return StopAndSend(channel, record);
}

int channel_query_port(channel_handle *channel, uint16_t *port)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !port)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *port = device->channels[channel->index].port;
    return 0;
}

int channel_config_lo_mode(channel_handle *channel, uint8_t mode)
{
    device_object *device = ChannelDevice(channel);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record = ChannelCommand(59, device, channel);
    // LO modes take one byte per listed channel from 42, unlike the two-byte ports of record 62.
    record.bytes[42] = mode;
    return StopAndSend(channel, record);
}

int channel_query_lo_mode(channel_handle *channel, uint8_t *mode)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !mode)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *mode = device->channels[channel->index].loMode;
    return 0;
}

// With more than 1000 entries the first 1000 are still sent and the call then returns 98, so a
// non-zero result does not mean that nothing was sent.
int channel_config_amplitude_compensation(channel_handle *channel, uint8_t kind, const float *pairs,
                                          const float *values, uint32_t count)
{
    if (const int stopped = StopIfRunning(channel))
        return stopped;
    device_object *device = ChannelDevice(channel);
    if (count > 0 && (!pairs || !values))
        return DORVIK_PARAM_OUT_OF_RANGE;
    std::vector<uint8_t> &table = device->ampCompTable;
    const int built = BuildAmpCompTable(kind, pairs, values, count, table);
    // The 10,008 bytes at 238 a slice need 43 records: 42 full ones carry 9,996 bytes and the last
    // the remaining 12. A failed send ends the transfer with DORVIK_BUS_DISCONNECTED, whatever its
    // own status was.
    for (size_t slice = 0; slice < SliceCount(table.size()); ++slice) {
        Waits().sleepFor(kSliceGap);
        command_record record = SliceRecord(92, table.data(), table.size(), slice);
        if (DeviceSendCommand(device, record) != 0)
            return DORVIK_BUS_DISCONNECTED;
    }
    return built;
}

int channel_tx_query_capabilities(channel_handle *channel, tx_capabilities *out)
{
    const device_object *device = ChannelDevice(channel);
    if (!device || !out)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const uint16_t type = device->deviceType();
    *out = {};
    out->freq_min = IniNumber(type, "TX_FREQ_FIXED", "min");
    out->freq_max = IniNumber(type, "TX_FREQ_FIXED", "max");
    out->freq_step_min = IniNumber(type, "TX_FREQ_STEP", "min");
    out->freq_step_max = IniNumber(type, "TX_FREQ_STEP", "max");
    out->bandwidth_min = 156250.0;
    // Gives 320,000,000. The minimum keeps the same ratio to the lowest playback rate: 0.8 x
    // 195312.5 = 156250.
    out->bandwidth_max = 0.8 * 400000000.0;
    out->level_min = IniNumber(type, "TX_LEVEL_FIXED", "min");
    out->level_max = IniNumber(type, "TX_LEVEL_FIXED", "max");
    out->level_step_min = IniNumber(type, "TX_LEVEL_STEP", "min");
    out->level_step_max = IniNumber(type, "TX_LEVEL_STEP", "max");
    out->dwell_min = IniNumber(type, "TX_DWELLTIME", "min");
    out->dwell_max = IniNumber(type, "TX_DWELLTIME", "max");
    out->realtime_rate_min = 195312.5;
    out->realtime_rate_max = 62500000.0;
    out->playback_rate_min = 195312.5;
    out->playback_rate_max = 400000000.0;
    // Equals 1000 x 1,048,576 bytes, that is 1000 MiB.
    out->memory_bytes = 1048576000ull;
    return 0;
}

} // extern "C"
