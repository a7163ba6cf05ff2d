/*
 * Brings calibration data from files or caller arrays into the instrument and offers the
 * calibration entry points built on that. A download sets the target, RAM or flash, fills
 * device->calibration, then sends each table as numbered slices; RF and IQ tables are preceded by
 * a record giving their shape. CalSendTable carries each of these records and waits for the
 * instrument to report ready before the next one follows. The cal_device_open functions do a plain
 * open first, then enter calibration mode and load RAM. The log stream and the factory address are
 * shared by the whole process.
 */
#include "calibration.h"
#include "device.h"
#include "inilimits.h"
#include "waits.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

namespace dorvik {
namespace {

// One send and up to ten resends. If the instrument answers queries but never reports ready, a
// record costs about 11 x 1 s + 10 x 5 ms = 11.05 s, plus the time of the commands themselves.
constexpr int kTableSends = 11;
constexpr auto kReadyDeadline = std::chrono::seconds(1);
constexpr auto kReadyPoll = std::chrono::milliseconds(1);
constexpr auto kResendPause = std::chrono::milliseconds(5);
constexpr int32_t kCalOpenTimeoutMs = 5000;
constexpr int kCalApiVersion = 2 << 16 | 0 << 8 | 40;
// "MCU not responding, waiting" as the instrument's tools print it (GBK).
constexpr char kNotReadyLine[] = "MCU\xce\xb4\xcf\xec\xd3\xa6\xa3\xac\xb5\xc8\xb4\xfd\xd6\xd0";

// Address an instrument answers on before anyone configured its network.
constexpr std::array<uint8_t, 4> kFactoryDefaultAddress = {192, 168, 1, 100};

enum CalMode : uint16_t { kCalOpened = 4, kCalTx = 5, kCalIq = 7 };

// Null stands for stdout, which CalLog puts in when it prints. The stream stays the caller's:
// nothing here closes it, so it must remain open until SetCalLog has replaced it and no line is
// being written.
std::atomic<FILE *> g_calLog{nullptr};
std::array<uint8_t, 4> g_factoryAddress = kFactoryDefaultAddress;

// Sends every slice of a table through CalSendTable: 0 or -8.
int SendSlices(device_object *device, uint8_t id, const uint8_t *table, size_t size)
{
    // Slices go out in ascending order, each confirmed before the next. The first failure leaves
    // the rest unsent; an empty table sends nothing and counts as success.
    for (size_t slice = 0; slice < SliceCount(size); ++slice)
        if (CalSendTable(device, SliceRecord(id, table, size, slice)) != 0)
            return DORVIK_BUS_DISCONNECTED;
    return 0;
}

int SendStrategy(device_object *device)
{
    const auto &table = device->calibration.strategy;
    return SendSlices(device, 84, table.data(), table.size());
}

int SendFreqCal(device_object *device)
{
    const auto &table = device->calibration.freqCal;
    return SendSlices(device, 94, table.data(), table.size());
}

int SendRfCal(device_object *device, uint8_t kind)
{
    const bool port1 = kind == kTxCalRfMp;
    const RfCalTable &table = port1 ? device->calibration.rfPort1 : device->calibration.rf;
    const auto *data = reinterpret_cast<const uint8_t *>(table.values.data());
    const size_t size = table.values.size() * sizeof(int16_t);

    // The header must arrive before the slices because it holds what is needed to read them: the
    // keys, the number of slices and the values per key. For 3 keys of 1000 values the slices
    // carry 3 x 1000 x 2 = 6000 bytes.
    command_record header(port1 ? 96 : 85);
    header.bytes[8] = uint8_t(table.keys.size());
    // ParseTxRfText accepts at most 8 keys, which fill offsets 10 to 25 and end right before the
    // slice count at 26. A higher key limit would overwrite that field.
    for (size_t i = 0; i < table.keys.size(); ++i)
        header.put<int16_t>(10 + 2 * i, table.keys[i]);
    header.put<uint16_t>(26, uint16_t(SliceCount(size)));
    header.put<uint32_t>(28, table.x);
    header.put<uint32_t>(32, table.count);
    // The port 1 list has no table command of its own; it travels in this header.
    if (port1)
        std::copy(device->calibration.port1List.begin(), device->calibration.port1List.end(), header.bytes + 36);
    if (CalSendTable(device, header) != 0)
        return DORVIK_BUS_DISCONNECTED;
    return SendSlices(device, port1 ? 97 : 86, data, size);
}

int SendIqCal(device_object *device)
{
    const IqCalTable &table = device->calibration.iq;
    const size_t frequencies = table.frequencies.size();
    command_record header(87);
    // Only the first frequency and the step to the second are sent, so the instrument is given an
    // even grid: 1.0e9 and 1.1e9 go out as start 1.0e9 and step 1.0e8. Reading index 1 relies on
    // ParseTxIqText, which refuses a file with fewer than two frequencies.
    header.put<double>(8, table.frequencies[0]);
    header.put<double>(16, table.frequencies[1] - table.frequencies[0]);
    header.put<uint16_t>(24, uint16_t(SliceCount(table.entries.size())));
    header.put<uint32_t>(28, uint32_t(frequencies));
    // Total number of 8-byte entries in the slices, over all keys.
    header.put<uint32_t>(32, uint32_t(frequencies * table.keys.size()));
    header.bytes[36] = uint8_t(table.keys.size());
    for (size_t i = 0; i < table.keys.size(); ++i)
        header.put<int16_t>(38 + 2 * i, table.keys[i]);
    if (CalSendTable(device, header) != 0)
        return DORVIK_BUS_DISCONNECTED;
    return SendSlices(device, 88, table.entries.data(), table.entries.size());
}

// Steps of the download functions, run in this order.
enum Step : unsigned {
    kLoadRf = 1 << 0,
    kLoadIq = 1 << 1,
    kSendStrategy = 1 << 2,
    kSendFreqCal = 1 << 3,
    kSendRf = 1 << 4,
    kSendIq = 1 << 5,
};

// Prints the start line and sets the direction: 0 or the failed status.
int BeginDownload(device_object *device, uint8_t direction)
{
    CalLog("[CAL] Start download caldata, direction = %s", direction ? "RAM" : "FLASH");
    command_record record(19);
    record.bytes[8] = direction;
    // Any non-zero status ends the download here, whereas CalSendTable treats only a negative one
    // as a failed send.
    if (const int status = DeviceSendCommand(device, record)) {
        CalLog("[CAL][ERR] set direction failed, status = %d", status);
        return status;
    }
    CalLog("[CAL] Direction set done");
    return 0;
}

// Runs one send step with its two log lines.
int SendStep(int status, const char *failed, const char *done)
{
    // The send itself has already run by now: it is the argument that produced this status. Only
    // its outcome is logged.
    if (status != 0)
        CalLog("[CAL][ERR] %s failed, status = %d", failed, status);
    else
        CalLog("[CAL] %s", done);
    return status;
}

int LoadStep(int status, int usedDefault, const char *what)
{
    // A status saying that the default file was used is not a failure. It becomes 0 here, because
    // Download would stop at any other value; the log line is the only trace that the default was
    // taken.
    if (status != 0 && status != usedDefault) {
        CalLog("[CAL][ERR] load %s cal file failed, status = %d", what, status);
        return status;
    }
    CalLog("[CAL] %s cal file loaded%s", what, status == usedDefault ? " (default used)" : "");
    return 0;
}

// Runs the steps chosen by the bit mask and stops at the first failure, leaving later tables
// unsent. rfKind picks both the file that is parsed and the table that is sent, so the two cannot
// differ within one call.
int Download(device_handle *handle, uint8_t direction, unsigned steps, uint8_t rfKind = kTxCalRf)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    if (const int status = BeginDownload(device, direction))
        return status;
    int status = 0;
    // Loads come before every send, since the send steps read only what the parsers left in
    // device->calibration.
    if ((steps & kLoadRf) && (status = LoadStep(CalParseTxRfFile(device, rfKind), DORVIK_DEFAULT_TX_RF_CAL, "RF")))
        return status;
    if ((steps & kLoadIq) && (status = LoadStep(CalParseTxIqFile(device), DORVIK_DEFAULT_TX_BB_CAL, "IQ")))
        return status;
    if ((steps & kSendStrategy)
        && (status = SendStep(SendStrategy(device), "download strategy", "Strategy download ok")))
        return status;
    if ((steps & kSendFreqCal)
        && (status = SendStep(SendFreqCal(device), "download Freq cal", "Freq cal download ok")))
        return status;
    if ((steps & kSendRf) && (status = SendStep(SendRfCal(device, rfKind), "download RF cal", "RF cal download ok")))
        return status;
    if ((steps & kSendIq) && (status = SendStep(SendIqCal(device), "download IQ cal", "IQ cal download ok")))
        return status;
    CalLog("[CAL] Download caldata DONE");
    return 0;
}

// The first non-zero status of a chain of calls.
template <typename... Calls>
int FirstNonZero(Calls &&...calls)
{
    // The fold runs the calls from left to right and skips all that follow a failure, so a later
    // step can rely on the earlier ones having returned 0.
    int status = 0;
    ((status == 0 ? (status = calls()) : 0), ...);
    return status;
}

// Stream mode 0 on channel 0, triggered by the bus with the given count.
int ConfigurePlainStream(channel_handle *channel, int64_t count)
{
    const stream_config plain{};
    trigger_settings trigger{};
    trigger.source = TRIGGER_BUS;
    trigger.count = count;
    return tx_config_stream(channel, 0, &plain, &trigger);
}

eth_settings FactoryEthSettings(uint16_t port)
{
    eth_settings settings{};
    std::copy(g_factoryAddress.begin(), g_factoryAddress.end(), settings.address);
    settings.port = port;
    settings.timeout_ms = kCalOpenTimeoutMs;
    return settings;
}

// After a plain open that succeeded or only found calibration data missing,
// switches to calibration mode and loads the data into the instrument's RAM.
int FinishCalibrationOpen(int opened, device_handle *handle, VersionRecord *versions)
{
    // The two missing-calibration statuses pass because the data is loaded again below. The code
    // from here on uses *handle, so the open must have left a device there in these cases as well.
    if (opened != 0 && opened != DORVIK_TX_RF_CAL_MISSING && opened != DORVIK_TX_BB_CAL_MISSING)
        return opened;
    // Filled in before the mode switch and the download, so the caller has the versions even when
    // one of those fails.
    if (versions)
        PackDeviceVersions(&(*handle)->identity, versions);
    if (const int status = device_config_calmode(handle, kCalOpened))
        return status;
    // Direction 1 is RAM. A calibration file that is still missing ends this with the same missing
    // status, which the caller then receives.
    return device_download_caldata(handle, 1);
}

int CalibrationOpen(device_handle *handle, bool useEthernet, const eth_settings *settings,
                    VersionRecord *versions, int *apiVersion)
{
    // Set ahead of the parameter check, so the version is reported even for a call that is
    // refused. 2.0.40 packs to 2 x 65536 + 40 = 131112.
    if (apiVersion)
        *apiVersion = kCalApiVersion;
    // Settings may be null for USB, which does not use them.
    if (!handle || (useEthernet && !settings))
        return DORVIK_PARAM_OUT_OF_RANGE;
    const int opened = useEthernet ? DeviceOpenEth(settings, handle, nullptr, nullptr, OpenKeep::CalibrationMissing)
                                   : DeviceOpenUsb(0, handle, nullptr, nullptr, OpenKeep::CalibrationMissing);
    return FinishCalibrationOpen(opened, handle, versions);
}

} // namespace

void CalLog(const char *format, ...)
{
    // Loaded once per call, so one line goes to a single stream even if SetCalLog changes it
    // meanwhile.
    FILE *stream = g_calLog.load();
    if (!stream)
        stream = stdout;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    // Callers pass formats without a line feed. The flush makes each line visible at once, which
    // matters during a download that may wait for seconds.
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Rounds up: kSliceData bytes need one slice, one byte more needs two, and 0 bytes need none.
size_t SliceCount(size_t bytes) { return (bytes + kSliceData - 1) / kSliceData; }

// The slice number sits at offset 8 and its data from offset 10. The slice must be below
// SliceCount(size), or size - begin would wrap around. For a table of 2 x kSliceData + 5 bytes,
// slice 2 copies just the last 5.
command_record SliceRecord(uint8_t id, const uint8_t *table, size_t size, size_t slice)
{
    command_record record(id);
    record.put<uint16_t>(8, uint16_t(slice));
    const size_t begin = slice * kSliceData;
    std::memcpy(record.bytes + 10, table + begin, std::min(kSliceData, size - begin));
    return record;
}

// Builds a table of fixed size: kind at 0, entry count at 4, pairs of 8 bytes from 8, values of 2
// bytes from 8008. Entries that are not used stay zero.
int BuildAmpCompTable(uint8_t kind, const float *pairs, const float *values, uint32_t count,
                      std::vector<uint8_t> &table)
{
    const uint32_t n = std::min(count, kAmpCompEntries);
    table.assign(kAmpCompTableSize, 0);
    table[0] = kind;
    StoreLe<uint32_t>(table.data() + 4, n);
    // With no entries the arrays may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n > 0)
        std::memcpy(table.data() + 8, pairs, size_t(n) * 8);
    // Hundredths, cut toward zero and limited to 16 bits: 1.239 is stored as 123, and 400 as 32767
    // instead of 40000.
    for (uint32_t i = 0; i < n; ++i)
        StoreLe<int16_t>(table.data() + 8008 + 2 * i, SaturateS16(double(values[i]) * 100.0));
    // Too many entries still fill the table with the first kAmpCompEntries, but the status tells
    // the caller not to send it.
    return count > kAmpCompEntries ? DORVIK_PARAM_OUT_OF_RANGE : 0;
}

int CalSendTable(device_object *device, const command_record &record)
{
    for (int send = 0; send < kTableSends; ++send) {
        if (send > 0) {
            Waits().sleepFor(kResendPause);
            CalLog("%s", kNotReadyLine);
        }
        // Each send starts from a fresh copy, so nothing done to the record during one send
        // carries over into the next.
        command_record copy = record;
        // A failed send gives up at once; resending is only for an instrument that took the record
        // but did not report ready.
        if (DeviceSendCommand(device, copy) < 0)
            return DORVIK_BUS_DISCONNECTED;
        uint8_t reply[kQueryReplySize];
        const auto deadline = Waits().now() + kReadyDeadline;
        // Bit 0 of the second reply byte means ready. The deadline is tested after a query, so
        // each send gets at least one. A failing query also leaves the loop and leads to a resend,
        // without waiting out the second.
        while (DeviceQuery(device, 22, reply) == 0) {
            if (reply[1] & 1)
                return 0;
            if (Waits().now() >= deadline)
                break;
            Waits().sleepFor(kReadyPoll);
        }
    }
    return DORVIK_BUS_DISCONNECTED;
}

void SetCalLog(FILE *stream) { g_calLog = stream; }

void SetFactoryAddress(const uint8_t *address)
{
    // Reads four bytes from the address; null restores the built-in one. Ethernet settings made
    // earlier hold their own copy and do not change.
    if (address)
        std::copy_n(address, g_factoryAddress.size(), g_factoryAddress.begin());
    else
        g_factoryAddress = kFactoryDefaultAddress;
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

int device_download_caldata(device_handle *handle, uint8_t direction)
{
    return Download(handle, direction, kLoadRf | kLoadIq | kSendStrategy | kSendFreqCal | kSendRf | kSendIq);
}

int device_download_caldata_rf(device_handle *handle, uint8_t direction)
{
    // One RF file supplies the strategy, the frequency calibration and the RF values, so a single
    // load serves all three sends.
    return Download(handle, direction, kLoadRf | kSendStrategy | kSendFreqCal | kSendRf);
}

int device_download_caldata_rf_mp(device_handle *handle, uint8_t direction)
{
    // For this kind the parser fills only the port 1 list and values, so there is no strategy or
    // frequency calibration to send.
    return Download(handle, direction, kLoadRf | kSendRf, kTxCalRfMp);
}

int device_download_caldata_iq(device_handle *handle, uint8_t direction)
{
    return Download(handle, direction, kLoadIq | kSendIq);
}

int device_download_ampcomp(device_handle *handle, uint8_t kind, const float *pairs, const float *values,
                            uint32_t count, uint8_t direction)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    if (const int status = BeginDownload(device, direction))
        return status;
    std::vector<uint8_t> &table = device->calibration.ampComp;
    // Null arrays are accepted when count is 0; a table of zeros with the given kind is then sent.
    const bool missingArrays = count > 0 && (!pairs || !values);
    if (const int built = missingArrays ? DORVIK_PARAM_OUT_OF_RANGE
                                        : BuildAmpCompTable(kind, pairs, values, count, table)) {
        CalLog("[CAL][ERR] load ampcomp data failed, status = %d", built);
        return built;
    }
    // The whole fixed-size table goes out, unused entries included. It stays in the device object
    // afterwards.
    if (const int status = SendSlices(device, 90, table.data(), table.size())) {
        CalLog("[CAL][ERR] download ampcomp data failed, status = %d", status);
        return status;
    }
    CalLog("[CAL] ampcomp data download ok");
    CalLog("[CAL] Download ampcomp DONE");
    return 0;
}

int device_config_calmode(device_handle *handle, uint16_t mode)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(89);
    record.put<uint16_t>(8, mode);
    return DeviceSendCommand(*handle, record);
}

int cal_device_open(device_handle *handle, version_record *versions, int *apiVersion)
{
    return CalibrationOpen(handle, false, nullptr, versions, apiVersion);
}

int cal_device_open_v2(device_handle *handle, uint8_t useEthernet, int, const eth_settings *settings,
                       version_record *versions, int *apiVersion)
{
    return CalibrationOpen(handle, useEthernet != 0, settings, versions, apiVersion);
}

int cal_device_open_v3(device_handle *handle, uint8_t useEthernet, uint16_t port, version_record *versions,
                       int *apiVersion)
{
    // Built for USB as well, where CalibrationOpen ignores it. The address comes from
    // SetFactoryAddress or the built-in default; the caller chooses only the port.
    const eth_settings settings = FactoryEthSettings(port);
    return CalibrationOpen(handle, useEthernet != 0, &settings, versions, apiVersion);
}

int cal_device_power_by_usb(uint8_t useEthernet, uint16_t port)
{
    if (!useEthernet)
        return device_ignore_pd(0);
    const eth_settings eth = FactoryEthSettings(port);
    // This needs no device handle: the instrument is reached directly through the interface
    // settings, which take over address, port and the 5000 ms timeout.
    interface_settings settings{};
    settings.kind = INTERFACE_ETH;
    std::copy_n(eth.address, sizeof settings.address, settings.address);
    settings.port = eth.port;
    settings.timeout_ms = eth.timeout_ms;
    return DeviceIgnorePowerDelivery(settings, 0);
}

int cal_config_tx(device_handle *handle, double frequency, uint8_t a, uint8_t b)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_config_calmode(handle, kCalTx);
    command_record record(83);
    record.put<double>(8, frequency);
    record.bytes[16] = a;
    record.bytes[17] = b;
    if (const int status = DeviceSendCommand(*handle, record))
        return status;
    // The stream is set to wait for a bus trigger, so the trigger is sent last, after the channel
    // has been configured and started.
    channel_handle channel = FirstChannel(handle);
    ConfigurePlainStream(&channel, -1);
    channel_config_trigger(&channel, 0, 0);
    channel_start(&channel);
    return channel_bus_trigger(&channel, 0);
}

int cal_config_IQ(device_handle *handle, const int16_t *samples, uint32_t count, double rate)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_config_calmode(handle, kCalIq);
    channel_handle channel = FirstChannel(handle);
    // The playlist has one entry, waveform 0, and its fields point at locals and at the rate
    // parameter. They are valid only until this function returns.
    uint16_t waveform = 0;
    int32_t playCount = -1;
    stream_config playlist{};
    playlist.mode = STREAM_PLAYBACK_LIST;
    playlist.entry_count = 1;
    playlist.waveforms = &waveform;
    playlist.play_counts = &playCount;
    playlist.sample_rates = &rate;
    trigger_settings trigger{};
    trigger.source = TRIGGER_BUS;
    trigger.count = 1;
    uint16_t number = 0;
    // Old waveforms are cleared before the new one is downloaded, and the playlist that refers to
    // it is configured after that. The channel is neither started nor triggered here;
    // cal_config_playback does both.
    return FirstNonZero([&] { return tx_clear_waveform(handle); },
                        [&] { return tx_download_waveform(handle, samples, count, &number); },
                        [&] { return tx_config_stream(&channel, 0, &playlist, &trigger); },
                        [&] { return channel_config_trigger(&channel, 0, 0); });
}

int cal_config_playback(device_handle *handle, double frequency, float level)
{
    channel_handle channel = FirstChannel(handle);
    // No stream is configured here, so what plays is whatever was set up before, for example by
    // cal_config_IQ.
    return FirstNonZero([&] { return tx_config_ffm(&channel, frequency, level); },
                        [&] { return tx_config_output(&channel, 1, 1); }, [&] { return channel_start(&channel); },
                        [&] { return channel_bus_trigger(&channel, 0); });
}

int cal_config_output(device_handle *handle, uint8_t first, uint8_t second)
{
    channel_handle channel = FirstChannel(handle);
    // Starts the channel without sending a bus trigger, unlike cal_config_playback.
    return FirstNonZero([&] { return tx_config_output(&channel, first, second); },
                        [&] { return channel_start(&channel); });
}

int cal_config_ffm(device_handle *handle, double frequency, float level)
{
    channel_handle channel = FirstChannel(handle);
    // Replaces the stream with the plain one before the output is set, then starts and triggers.
    // Any failing step keeps the trigger from being sent.
    return FirstNonZero([&] { return tx_config_ffm(&channel, frequency, level); },
                        [&] { return ConfigurePlainStream(&channel, -1); },
                        [&] { return channel_config_trigger(&channel, 0, 0); },
                        [&] { return tx_config_output(&channel, 1, 0); }, [&] { return channel_start(&channel); },
                        [&] { return channel_bus_trigger(&channel, 0); });
}

int cal_set_xtal_voltage(device_handle *handle, double voltage)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    command_record record(93);
    record.put<double>(8, voltage);
    return DeviceSendCommand(*handle, record);
}

int cal_config_rfout_port(device_handle *handle, uint16_t port)
{
    channel_handle channel = FirstChannel(handle);
    return channel_config_port(&channel, port);
}

int cal_query_temperature(device_handle *handle, float *degrees)
{
    return device_query_temperature(handle, 0, degrees);
}

int cal_query_gnss_info(device_handle *handle, uint8_t *lock)
{
    // Checked before the query because the lock is written whatever the query returns.
    if (!lock)
        return DORVIK_PARAM_OUT_OF_RANGE;
    gnss_data data{};
    const int status = device_query_gnss_data(handle, &data);
    // Without an answer the receiver counts as not locked.
    *lock = status == 0 ? data.locked : 0;
    return status;
}

} // extern "C"
