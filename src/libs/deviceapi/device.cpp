/*
 * Opens, resets, switches off and closes an instrument, and answers small status queries about its
 * link. An open creates the device object and its bus, reads the identity, then goes through
 * FinishOpen, where the USB identity, channel setup, preset, calibration wait and table load
 * follow in that order. A failure on the way normally frees the device and nulls the caller's
 * handle. The device object owns the bus and the mirror of the settings, and commands go through
 * DeviceSendCommand except for the switch-off record that is written aside. The extern "C"
 * functions check their pointers and pass on status codes.
 */
#include "device.h"

#include "waits.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace dorvik {
namespace {

constexpr size_t kUsbIdentitySize = 100;
constexpr auto kPowerDeliverySleep = std::chrono::seconds(2);
constexpr auto kCalibrationPoll = std::chrono::milliseconds(5);
constexpr auto kCalibrationDeadline = std::chrono::seconds(5);

bool IsTransmitType(uint16_t type) { return type == 122 || type == 123 || type == 132; }

// Only 122 and 123 have texts of their own; other types, 132 and 0 among them, get the last one.
const char *ModelText(uint16_t type)
{
    if (type == 122)
        return "T52_R0";
    if (type == 123)
        return "T52_R1";
    return "K37_R1";
}

// Writes a text field, zero-filled to its end.
void __attribute__((format(printf, 3, 4))) Format(char *field, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Zeroing first clears what a longer earlier text left behind the terminator; vsnprintf then
    // cuts the new text to size - 1 characters.
    std::memset(field, 0, size);
    std::vsnprintf(field, size, format, args);
    va_end(args);
}

void FormatPacked(char (&field)[DEVICE_INFO_TEXT_SIZE], const char *prefix, uint32_t packed)
{
    // The low two bytes are one number each and the upper 16 bits form the first, unmasked:
    // 0x00010203 with prefix "mcu" gives "mcu-1.2.3".
    Format(field, sizeof field, "%s-%u.%u.%u", prefix, packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF);
}

// Fills the identity from a reply of query 137.
void ParseIdentity(device_info &info, const uint8_t *reply)
{
    // The whole structure is cleared, so bus and link texts set earlier are lost;
    // DeviceFillOpenInfo therefore writes them after this call.
    info = {};
    info.uid = LoadLe<uint64_t>(reply);
    info.device_type = LoadLe<uint16_t>(reply + 8);
    std::snprintf(info.model, sizeof info.model, "%s", ModelText(info.device_type));
    info.channel_count = 1;
    info.uid2 = LoadLe<uint32_t>(reply + 76);
    // Four of the five texts are set here; the fifth is the bus text, which DeviceFillOpenInfo
    // adds.
    info.version_count = 5;
    // A 16-bit version is widened, so its first number is 0: 0x0102 gives "hw-0.1.2".
    FormatPacked(info.hw_version, "hw", LoadLe<uint16_t>(reply + 10));
    FormatPacked(info.mcu_version, "mcu", LoadLe<uint32_t>(reply + 12));
    FormatPacked(info.fpga_version, "fpga", LoadLe<uint32_t>(reply + 16));
    FormatPacked(info.eio_version, "eio", LoadLe<uint16_t>(reply + 20));
}

// Device objects of the open calls: destroyed and the handle nulled on failure.
int FailOpen(device_handle *handle, int status)
{
    // Deleting the device also releases the bus it owns. The status comes back unchanged, so a
    // caller can clean up and return in one statement.
    delete *handle;
    *handle = nullptr;
    return status;
}

// Expects a device with an open bus and a filled identity, since the type read there decides about
// the USB identity and the transmit flags. Each later step runs only while status is 0, so a 98
// for a clamped value ends the open just as a bus failure does.
int FinishOpen(device_handle *handle, channel_handle *channels, OpenKeep keep)
{
    device_object *device = *handle;
    if (device->deviceType() != 0 && DeviceWriteUsbIdentity(device) != 0)
        return FailOpen(handle, DORVIK_BUS_DISCONNECTED);
    // Sets channelCount to 1 before the preset below starts its channel calls.
    DeviceInitChannels(device, handle, channels);

    int status = device_preset(handle);
    if (status == 0) {
        command_record calmode(89);
        status = DeviceSendCommand(device, calmode);
    }
    if (status == 0)
        status = DeviceWaitCalibrationState(device);
    if (status == 0)
        status = DeviceLoadTables(device, 0);
    // Only the two missing-calibration codes can be kept. The caller then gets a live handle
    // together with a non-zero status, and must still close it.
    const bool kept = keep == OpenKeep::CalibrationMissing
                      && (status == DORVIK_TX_RF_CAL_MISSING || status == DORVIK_TX_BB_CAL_MISSING);
    return status == 0 || kept ? status : FailOpen(handle, status);
}

} // namespace

// The channel holds the address of the caller's handle variable, not the device itself, so that
// variable must outlive the channel handle.
channel_handle FirstChannel(device_handle *handle)
{
    channel_handle channel{};
    channel.device = handle;
    return channel;
}

int DeviceFillOpenInfo(device_object *device, device_info *info, const char *link)
{
    uint8_t reply[kQueryReplySize];
    if (DeviceQuery(device, 137, reply) != 0)
        return DORVIK_BUS_DISCONNECTED;
    // The stored identity is completed first and copied to info last, so the caller's copy
    // includes the bus and link texts.
    ParseIdentity(device->identity, reply);
    FormatPacked(device->identity.bus_version, "bus", device->bus->bus_firmware_version);
    device->identity.link_count = 1;
    Format(device->identity.link, sizeof device->identity.link, "%s-%uMB/s", link, device->bus->link_rate);
    if (info)
        *info = device->identity;
    return 0;
}

int DeviceQueryIdentity(device_object *device, device_info *info)
{
    uint8_t reply[kQueryReplySize];
    // The query's own status is passed on here, whereas the open path turns every failure into
    // DORVIK_BUS_DISCONNECTED.
    if (const int status = DeviceQuery(device, 137, reply))
        return status;
    ParseIdentity(device->identity, reply);
    if (info)
        *info = device->identity;
    return 0;
}

// Fills a fixed 100-byte record: marker at 0, a code at 4, product text at 6, serial at 38,
// manufacturer at 66, two single bytes at 98 and 99. Unused bytes stay zero, which also ends the
// shorter texts. The choices go by the type divided by 10, so 122 and 123 fall in family 12 and
// 132 in family 13.
int DeviceWriteUsbIdentity(device_object *device)
{
    const uint16_t type = device->deviceType();
    const unsigned family = type / 10;
    uint8_t record[kUsbIdentitySize] = {};
    StoreLe<uint32_t>(record, 0x5A5A5A5A);
    StoreLe<uint16_t>(record + 4, family == 12 || family == 13 ? 0x0A01 : 0x010A);
    const char *product = family == 12 || family == 13 ? "Signal Generator"
                          : family == 14            ? "Spectrum Analyzer"
                                                    : "Test & Measurment Device";
    // The longest product text has 24 characters and the field has 32 bytes, up to the serial at
    // 38.
    std::memcpy(record + 6, product, std::strlen(product));
    // Identifiers wider than their digits are cut to the field, never beyond it.
    char serial[29];
    // Three digits, an underscore, 8 and 16 hex digits make exactly 28 characters: type 122, uid2
    // 0x1a and uid 0x2b give "122_0000001a000000000000002b".
    std::snprintf(serial, sizeof serial, "%03u_%08" PRIx32 "%016" PRIx64, unsigned(type % 1000),
                  device->identity.uid2, device->identity.uid);
    // The terminator is not copied; a full 28-character serial ends directly before the
    // manufacturer text at 66.
    std::memcpy(record + 38, serial, std::min<size_t>(std::strlen(serial), 28));
    std::memcpy(record + 66, "Manufacturer", 12);
    record[98] = 1;
    record[99] = family == 14 ? 2 : 1;
    return device->bus->write_identity(record, uint8_t(sizeof record));
}

void DeviceInitChannels(device_object *device, device_handle *handle, channel_handle *channels)
{
    device->channelCount = 1;
    if (channels) {
        // For other types the transmit flags keep whatever the caller's structure held.
        if (IsTransmitType(device->deviceType())) {
            channels[0].transmit = 1;
            channels[0].transmit_capability = 1;
        }
        channels[0].device = handle;
        channels[0].index = 0;
    }
    device->packets = std::make_unique<WavePacketManager>();
    device->gnssTime = GnssTimeBase();
}

// Polls query 22 until bit 0 is set in both byte 0 and byte 2 of the reply, then checks byte 3 and
// loads tables in mode 1. A failed query ends the wait at once as DORVIK_BUS_DISCONNECTED.
int DeviceWaitCalibrationState(device_object *device)
{
    uint8_t reply[kQueryReplySize] = {};
    const auto deadline = Waits().now() + kCalibrationDeadline;
    bool ready = false;
    while (!ready) {
        if (DeviceQuery(device, 22, reply) != 0)
            return DORVIK_BUS_DISCONNECTED;
        ready = (reply[2] & 1) && (reply[0] & 1);
        if (!ready) {
            // The deadline is tested after a query, so at least one reply is judged, and a slow
            // query can carry the wait past five seconds. Byte 2 is looked at first: with both
            // bits clear the RF code is returned, and the BB code only when byte 0 alone is
            // lacking.
            if (Waits().now() >= deadline)
                return (reply[2] & 1) == 0 ? DORVIK_TX_RF_CAL_MISSING : DORVIK_TX_BB_CAL_MISSING;
            Waits().sleepFor(kCalibrationPoll);
        }
    }
    // Once ready, a clear 0x10 bit is final and is not polled again.
    if ((reply[3] & 0x10) == 0)
        return DORVIK_TX_RF_CAL_MISSING;
    return DeviceLoadTables(device, 1);
}

std::map<std::string, std::string> ParseKernelInfo(const char *text, size_t length)
{
    std::map<std::string, std::string> values;
    size_t begin = 0;
    while (begin < length) {
        size_t end = begin;
        while (end < length && text[end] != '\n')
            ++end;
        const std::string line(text + begin, end - begin);
        // The first colon splits the line, so a value may contain colons itself: "a: b:c" gives
        // key "a" and value "b:c".
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            if (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            values[line.substr(0, colon)] = std::move(value);
        }
        // Steps over the newline; when the last line has none, begin becomes length + 1 and the
        // loop still ends.
        begin = end + 1;
    }
    return values;
}

int ParsePowerSourceType(const char *text, size_t length)
{
    const auto values = ParseKernelInfo(text, length);
    const auto found = values.find("OMX_PowerSourceType");
    if (found == values.end() || found->second.empty())
        return 0;
    const std::string &value = found->second;
    const size_t digits = value[0] == '+' || value[0] == '-' ? 1 : 0;
    // After an optional sign only digits may follow, to the end of the value. "+1" gives 1, while
    // "-", "1 V" and a value with a trailing carriage return give 0.
    if (digits == value.size() || value.find_first_not_of("0123456789", digits) != std::string::npos)
        return 0;
    return int(std::strtol(value.c_str(), nullptr, 10));
}

int DeviceQueryKernelInfo(device_object *device)
{
    std::vector<uint8_t> reply(kKernelInfoCapacity);
    int32_t length = int32_t(reply.size());
    // The length goes in as the buffer's capacity and is read back as the reply's size; the
    // command is sent without its terminator.
    if (device->bus->run_command(reinterpret_cast<const uint8_t *>(kKernelInfoCommand),
                                 int32_t(sizeof kKernelInfoCommand - 1), reply.data(), &length)
        != 0)
        return -1;
    // Clamping the length to 0..4096 keeps the parser inside the buffer whatever length comes
    // back.
    return ParsePowerSourceType(reinterpret_cast<const char *>(reply.data()),
                                std::min(size_t(std::max(length, 0)), reply.size()));
}

int DeviceOpenUsb(uint8_t index, device_handle *handle, channel_handle *channels, device_info *info, OpenKeep keep)
{
    if (!handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *handle = nullptr;
    if (channels)
        channels[0].device = handle;
    *handle = new device_object;
    // Default interface settings select USB, with index choosing the instrument.
    if (CreateBus(*handle, interface_settings{}, index) != 0)
        return FailOpen(handle, DORVIK_BUS_OPEN_FAILED);
    if (DeviceFillOpenInfo(*handle, info, "usb") != 0)
        return FailOpen(handle, DORVIK_BUS_DISCONNECTED);
    return FinishOpen(handle, channels, keep);
}

int DeviceOpenEth(const eth_settings *settings, device_handle *handle, channel_handle *channels, device_info *info,
                  OpenKeep keep)
{
    if (!handle || !settings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *handle = nullptr;
    if (channels)
        channels[0].device = handle;
    *handle = new device_object;
    device_object *device = *handle;

    interface_settings iface{};
    iface.kind = INTERFACE_ETH;
    iface.ipv6 = settings->ipv6;
    // Copies as many bytes as the destination field holds, regardless of where the text ends.
    std::memcpy(iface.address, settings->address, sizeof iface.address);
    iface.port = settings->port;
    iface.timeout_ms = settings->timeout_ms;
    if (CreateBus(device, iface, 0) != 0)
        return FailOpen(handle, DORVIK_BUS_OPEN_FAILED);

    // Asked before the identity, because command 40 needs two seconds to settle before more
    // traffic. A failed kernel query gives -1, which does not match, so the open goes on without
    // the command.
    if (DeviceQueryKernelInfo(device) == 1) {
        command_record ignorePowerDelivery(40);
        if (DeviceSendCommand(device, ignorePowerDelivery) != 0)
            return FailOpen(handle, DORVIK_BUS_OPEN_FAILED);
        Waits().sleepFor(kPowerDeliverySleep);
    }
    if (DeviceFillOpenInfo(device, info, "eth") != 0)
        return FailOpen(handle, DORVIK_BUS_DISCONNECTED);
    return FinishOpen(handle, channels, keep);
}

int DeviceIgnorePowerDelivery(const interface_settings &settings, uint8_t index)
{
    // The device lives on the stack, so its bus is released on every return; no identity is read
    // and no channels are set up.
    device_object device;
    if (CreateBus(&device, settings, index) != 0)
        return -1;
    command_record ignorePowerDelivery(40);
    if (DeviceSendCommand(&device, ignorePowerDelivery) != 0)
        return -1;
    Waits().sleepFor(kPowerDeliverySleep);
    return 0;
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

// Returns 0 in every case, so the caller has to judge by count, which is zeroed before anything
// else can end the call.
int device_list_usb(device_info *items, uint32_t *count)
{
    // The caller has room for every attached instrument; kUsbListCapacity is the most a bus reports.
    device_object probe;
    probe.bus = MakeUsbBus(0);
    if (count)
        *count = 0;
    if (!probe.bus || !items || !count)
        return 0;
    probe.bus->list_devices(items, kUsbListCapacity, count);
    for (uint32_t i = 0; i < *count; ++i)
        items[i].channel_count = 1;
    return 0;
}

int device_open_usb(uint8_t index, uint16_t, device_handle *handle, channel_handle *channels, device_info *info)
{
    // With OpenKeep::Nothing an instrument that lacks calibration data is closed again and the
    // handle nulled; the unnamed second argument has no effect.
    return DeviceOpenUsb(index, handle, channels, info, OpenKeep::Nothing);
}

int device_open_eth(const eth_settings *settings, int, device_handle *handle, channel_handle *channels,
                    device_info *info)
{
    return DeviceOpenEth(settings, handle, channels, info, OpenKeep::Nothing);
}

// Resets the mirror first and then the instrument, stopping at the first non-zero status. The
// mirror reset is not undone when one of those steps fails.
int device_preset(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    device->clock = {};
    device->gnss = {};
    device->expectedLock = {};
    device->channels = device->channelDefaults;

    channel_handle channel = FirstChannel(handle);
    int status = channel_stop(&channel);
    if (status == 0)
        status = channel_preset(&channel);
    if (status == 0)
        status = tx_clear_waveform(handle);
    return status;
}

int device_close(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    // A failed preset does not stop the close: command 52 is still sent and the device freed, and
    // the preset's status takes precedence. The handle's value is dead afterwards whatever is
    // returned, as are channel handles made from it.
    const int preset = device_preset(handle);
    command_record close(52);
    const int closed = DeviceSendCommand(*handle, close);
    delete *handle;
    return preset != 0 ? preset : closed;
}

int device_switch_off(device_handle *handle)
{
    if (!handle || !*handle || !(*handle)->bus || (*handle)->channelCount < 1)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    const channel_handle channel = FirstChannel(handle);
    command_record off = OutputRecord(device, &channel, 0, 0);
    // Behind a call the instrument has not answered the record would wait for that call
    // and for what came after it; an instrument that wakes once the host has ended carries
    // out only the first of the calls it still holds.
    if (device->bus->waitsOnInstrument()) {
        // The aside path does not touch the mirror, so validation is run here for its effect on
        // the device object; the function below builds its own record.
        ValidateCommand(device, off);
        const int written = device_switch_off_aside(handle);
        // A successful write still reports DORVIK_BUS_NO_ANSWER, because nothing shows yet that
        // the instrument took the record.
        return written == 0 ? DORVIK_BUS_NO_ANSWER : written;
    }
    return DeviceSendCommand(device, off);
}

int device_switch_off_aside(device_handle *handle)
{
    // Another thread may be inside a call on the device: only what the open fixed is read.
    if (!handle || !*handle || !(*handle)->bus || (*handle)->channelCount < 1)
        return DORVIK_PARAM_OUT_OF_RANGE;
    const channel_handle channel = FirstChannel(handle);
    command_record off = OutputRecord(*handle, &channel, 0, 0);
    // DeviceSendCommand would validate and seal, but this path goes around it and its record gate,
    // so the CRC has to be set here.
    SealRecord(off);
    const int written = (*handle)->bus->write_command_aside(off.bytes, int32_t(kRecordSize));
    // Taken or not, no answer will say.
    if (written == 0)
        (*handle)->account.outputUnanswered(channel.index);
    return written;
}

int device_on_aside_answer(device_handle *handle, void (*told)(void *context, int32_t status), void *context)
{
    if (!handle || !*handle || !(*handle)->bus)
        return DORVIK_PARAM_OUT_OF_RANGE;
    // The callback keeps the device pointer and context, so context must stay valid until the
    // callback is replaced or removed with a null told. It receives the status as sorted by
    // CommandAnswer, which also records a refusal.
    if (told)
        (*handle)->bus->asideAnswer = [told, context, device = *handle](int32_t status) {
            told(context, CommandAnswer(device, status));
        };
    else
        (*handle)->bus->asideAnswer = nullptr;
    return 0;
}

int device_query_answering(device_handle *handle, uint32_t ms)
{
    if (!handle || !*handle || !(*handle)->bus)
        return DORVIK_PARAM_OUT_OF_RANGE;
    abus &bus = *(*handle)->bus;
    // Keeps the cap within 1..INT32_MAX: 0 becomes 1, since 0 is the value that stands for no cap,
    // and 3000000000 becomes 2147483647.
    bus.replyWaitCapMs = int32_t(std::min<uint32_t>(std::max<uint32_t>(ms, 1), INT32_MAX));
    uint8_t reply[kQueryReplySize];
    const int status = DeviceQuery(*handle, kTemperatureQuery, reply);
    // Restored whatever the query returned; otherwise later queries would run under this call's
    // cap.
    bus.replyWaitCapMs = 0;
    return status;
}

// Aborts the bus and enters the lost link in the output account, but does not free the device;
// device_close is still needed for that.
int device_cancel(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    if ((*handle)->bus)
        (*handle)->bus->abort();
    (*handle)->account.linkLost();
    return 0;
}

int device_query_traffic(device_handle *handle, uint64_t *bytes)
{
    if (!handle || !*handle || !bytes)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *bytes = (*handle)->bus ? (*handle)->bus->traffic.load() : 0;
    return 0;
}

int device_query_refusal_status(device_handle *handle, int32_t *status)
{
    if (!handle || !*handle || !status)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *status = (*handle)->refusalStatus.load();
    return 0;
}

int device_query_unanswered(device_handle *handle, uint32_t *ms)
{
    if (!handle || !*handle || !ms)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *ms = 0;
    const abus *bus = (*handle)->bus.get();
    // A start time of 0 means no call is pending, and ms stays 0.
    const int64_t since = bus ? bus->callSinceMs.load() : 0;
    if (since != 0) {
        // The start time must come from the same steady clock in milliseconds: a start at 5000 and
        // a present time of 7500 give 2500.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        *ms = uint32_t(std::max<int64_t>(now - since, 0));
    }
    return 0;
}

int device_ignore_pd(uint8_t index)
{
    // Uses the same default settings as the USB open, so index counts the same instruments.
    return DeviceIgnorePowerDelivery(interface_settings{}, index);
}

} // extern "C"
