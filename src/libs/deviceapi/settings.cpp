/*
 * C entry points that check a handle, then either build a numbered command record for
 * DeviceSendCommand, or run DeviceQuery and copy values out of device->readings. The power state
 * and the GNSS settings come from the device object alone, without a query. A missing handle gives
 * DORVIK_PARAM_OUT_OF_RANGE before anything is sent, and a failed query's status is passed
 * straight back. device_query_clock combines three queries, one of them through
 * device_query_clock_monitor. device_epoch_to_utc stands apart and needs no handle.
 */
#include "device.h"

#include <algorithm>

namespace dorvik {
namespace {

constexpr double kInternalClock = 100000000.0;
constexpr double kMonitorClockType132 = 200000000.0;
// Bit 63 of the monitor count flags a valid measurement; the count itself is the lower 63 bits.
constexpr uint64_t kMonitorValid = 1ull << 63;

device_object *Open(device_handle *handle)
{
    // A null handle and a handle holding null both come out as null, so callers need one test.
    return handle ? *handle : nullptr;
}

int Send(device_object *device, command_record record)
{
    return DeviceSendCommand(device, record);
}

int Gpio(device_handle *handle, uint8_t set, int bits)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(28);
    record.bytes[8] = set;
    record.put<uint16_t>(10, uint16_t(bits));
    return Send(device, record);
}

} // namespace
} // namespace dorvik

using namespace dorvik;

extern "C" {

int device_config_fan(device_handle *handle, float value)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(21);
    record.bytes[8] = 2;
    record.put<float>(12, value);
    return Send(device, record);
}

int device_config_power_state(device_handle *handle, int state)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(23);
    // OutputAccount takes a non-zero byte 8 in an accepted record 23 as the instrument powered
    // off.
    record.bytes[8] = uint8_t(state);
    return Send(device, record);
}

int device_config_func(device_handle *handle, int function, int value)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(24);
    record.bytes[8] = uint8_t(function);
    record.bytes[9] = uint8_t(value);
    return Send(device, record);
}

int device_query_power_state(device_handle *handle, uint8_t *state)
{
    const device_object *device = Open(handle);
    if (!device || !state)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *state = device->powerState;
    return 0;
}

int device_config_clock(device_handle *handle, int source, double frequency, int third)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(55);
    record.bytes[8] = uint8_t(source);
    record.put<double>(16, frequency);
    record.bytes[24] = uint8_t(third);
    return Send(device, record);
}

int device_query_clock(device_handle *handle, uint8_t *source, double *frequency, uint8_t *third, uint8_t *locked)
{
    device_object *device = Open(handle);
    if (!device || !source || !frequency || !third || !locked)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *locked = 0;
    // The values are read from device->readings, not from this buffer, which DeviceQuery takes as
    // an argument.
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(device, 202, reply))
        return status;
    // Held by reference, so lockFlags below shows what stands there after query 135, not what
    // stood there at this point.
    const DeviceReadings &r = device->readings;
    *source = r.clockSource;
    *frequency = r.clockSource == 0 ? kInternalClock : r.clockFrequency;
    *third = r.clockFlag;
    // Corrects the nominal frequency by the measured deviation: 100 MHz at 1 ppm becomes 100000100
    // Hz. If this query fails, the output already holds the uncorrected frequency and locked stays
    // 0.
    double ppm = 0;
    if (const int status = device_query_clock_monitor(handle, &ppm))
        return status;
    *frequency *= 1.0 + ppm * 1e-6;

    if (const int status = DeviceQuery(device, 135, reply))
        return status;
    // Lock indicators in the order they are reported: reference, system, AD/DA, LO.
    const auto &lock = r.lockFlags;
    const auto &expected = device->expectedLock;
    // The first mismatch in this order decides the result: when both system and LO differ, the
    // system clock is reported. Source, frequency and third are filled even then.
    int result = 0;
    if (lock[0] != expected[0])
        result = DORVIK_DL_REFERENCE_UNLOCKED;
    else if (lock[1] != expected[1])
        result = DORVIK_SYSTEM_CLOCK_UNLOCKED;
    else if (lock[2] != expected[2])
        result = DORVIK_ADDA_CLOCK_UNLOCKED;
    else if (lock[3] != expected[3])
        result = DORVIK_RF_LO_UNLOCKED;
    *locked = result == 0 ? 1 : 0;
    return result;
}

int device_reset_clock_monitor(device_handle *handle)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    return Send(device, command_record(20));
}

int device_query_clock_monitor(device_handle *handle, double *ppm)
{
    device_object *device = Open(handle);
    if (!device || !ppm)
        return DORVIK_PARAM_OUT_OF_RANGE;
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(device, 161, reply))
        return status;
    const DeviceReadings &r = device->readings;
    const double nominal = device->deviceType() == 132 ? kMonitorClockType132 : double(r.monitorReference);
    // A measurement that is not valid, or that could not be divided out, reads as no deviation.
    *ppm = 0;
    // With a nominal 100000000, 11 samples and a count of 1000001000, the count over 10 is
    // 100000100, which is 1 ppm high. Requiring more than one sample keeps the divisor from being
    // 0.
    if ((r.monitorCount & kMonitorValid) && r.monitorSamples > 1 && nominal > 0) {
        const double count = double(r.monitorCount & ~kMonitorValid);
        *ppm = (count / (r.monitorSamples - 1) / nominal - 1.0) * 1000000.0;
    }
    return 0;
}

int device_config_gnss(device_handle *handle, const gnss_settings *settings)
{
    device_object *device = Open(handle);
    if (!device || !settings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(54);
    record.bytes[8] = settings->antenna;
    record.bytes[9] = settings->xpps_enabled;
    record.put<float>(12, settings->xpps_frequency);
    record.put<float>(16, settings->pps_delay);
    return Send(device, record);
}

int device_query_gnss(device_handle *handle, gnss_settings *settings)
{
    const device_object *device = Open(handle);
    if (!device || !settings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *settings = {};
    // Both flags are reduced to 0 or 1, and constellations is a fixed 15 rather than something
    // read from the device.
    settings->antenna = device->gnss.first ? 1 : 0;
    settings->constellations = 15;
    settings->xpps_enabled = device->gnss.second ? 1 : 0;
    settings->xpps_frequency = device->gnss.firstValue;
    settings->pps_delay = device->gnss.secondValue;
    return 0;
}

int device_query_gnss_data(device_handle *handle, gnss_data *data)
{
    device_object *device = Open(handle);
    if (!device || !data)
        return DORVIK_PARAM_OUT_OF_RANGE;
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(device, 156, reply))
        return status;
    *data = device->readings.gnss;
    return 0;
}

void device_epoch_to_utc(uint64_t ns, int16_t *year, int16_t *month, int16_t *day, int16_t *hour, int16_t *minute,
                         int16_t *second, int16_t *millisecond, int16_t *microsecond, int16_t *nanosecond)
{
    const CivilTime t = CivilFromSeconds(int64_t(ns / 1000000000ull));
    // Splits what lies below the second: 1001002003 ns is 1 whole second, 1 millisecond, 2
    // microseconds and 3 nanoseconds. The order must match outs, where a null output is skipped.
    const int16_t fields[] = {int16_t(t.year), int16_t(t.month), int16_t(t.day), int16_t(t.hour),
                              int16_t(t.minute), int16_t(t.second), int16_t(ns % 1000000000ull / 1000000),
                              int16_t(ns % 1000000 / 1000), int16_t(ns % 1000)};
    int16_t *outs[] = {year, month, day, hour, minute, second, millisecond, microsecond, nanosecond};
    for (size_t i = 0; i < std::size(fields); ++i)
        if (outs[i])
            *outs[i] = fields[i];
}

int device_config_trigger_out(device_handle *handle, const trigger_out_settings *settings)
{
    device_object *device = Open(handle);
    if (!device || !settings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    // Out-of-range values are clamped, not refused: an enabled of 5 counts as 1 and a source of 7
    // as 2. An action of 0 counts as 1.
    const uint8_t enabled = std::min<uint8_t>(settings->enabled, 1);
    const uint8_t source = std::min<uint8_t>(settings->source, 2);
    const uint8_t falling = std::min<uint8_t>(settings->falling_edge, 1);
    const int32_t action = settings->action == 0 ? 1 : settings->action;
    command_record record(61);
    record.put<uint16_t>(8, 1);
    // Source 2 is a mode of its own: this field goes out as 0 and byte 43 as 2. Otherwise byte 43
    // depends on the action, so source 1 with action 1 sends 0 there, and with action 3 sends 1.
    record.put<uint16_t>(10, source == 2 ? 0 : source);
    record.bytes[42] = enabled;
    record.bytes[43] = source == 2 ? 2 : action != 1 ? 1 : 0;
    record.bytes[44] = falling;
    return Send(device, record);
}

int device_gpio_setbits(device_handle *handle, int bits)
{
    return Gpio(handle, 1, bits);
}

int device_gpio_resetbits(device_handle *handle, int bits)
{
    return Gpio(handle, 0, bits);
}

int device_query_temperature(device_handle *handle, int, float *degrees)
{
    device_object *device = Open(handle);
    if (!device)
        return DORVIK_PARAM_OUT_OF_RANGE;
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(device, kTemperatureQuery, reply))
        return status;
    // degrees may be null; the query still runs and its status is returned.
    if (degrees)
        *degrees = float(device->readings.temperature);
    return 0;
}

int device_query_power_supply(device_handle *handle, uint8_t selector, float *voltage, float *current)
{
    device_object *device = Open(handle);
    if (!device || !voltage || !current)
        return DORVIK_PARAM_OUT_OF_RANGE;
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(device, 194, reply))
        return status;
    const auto &supply = device->readings.powerSupply;
    // Checked after the query, so a failed query is reported before a bad selector.
    if (selector > 1)
        return DORVIK_PARAM_OUT_OF_RANGE;
    // Selector 1 reads voltage and current at 0 and 1, selector 0 those at 2 and 3.
    const size_t first = selector == 1 ? 0 : 2;
    *voltage = supply[first];
    *current = supply[first + 1];
    return 0;
}

} // extern "C"
