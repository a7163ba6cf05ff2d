/*
 * Carries command records from the callers to the bus and keeps the device state in step with
 * them. DeviceSendCommand asks the record gate, then WriteRecord lets ValidateCommand clamp the
 * fields and mirror them into device_object, seals the result with a CRC and writes it; the bus
 * status is finally translated and reported to the account. DeviceQuery and DeviceReadTable pass
 * the same gate but fetch data, retrying a limited number of times. Sealing has to follow the
 * clamping, because the CRC covers the clamped bytes.
 */
#include "command_record.h"

#include "device.h"
#include "inilimits.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace dorvik {
namespace {

// The widely used CRC-32 polynomial in its MSB-first form. RecordCrc32 starts from all ones and
// applies no final inversion or bit reflection, so common library CRC-32 routines give other
// values.
constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;

// Byte-wise table of the MSB-first CRC; feeding a little-endian word's bytes
// from the top byte down equals feeding its bits from 31 down.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        // For i = 1 the set bit reaches the top after seven shifts and the eighth folds in the
        // polynomial, so table[1] is 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ kCrcPolynomial : r << 1;
        table[i] = r;
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// The latest non-zero check wins and a zero never clears an earlier one: a status of 5 followed by
// 0 stays 5, followed by 7 becomes 7.
int Combine(int status, int check) { return check ? check : status; }

// Writes the limited value back into the record, so the instrument receives what the limits allow
// and the returned status tells the caller about it.
int ClampField(const device_object *device, command_record &r, size_t offset, const char *section)
{
    double value = r.get<double>(offset);
    const int status = ClampToIniLimits(device->deviceType(), section, &value);
    r.put(offset, value);
    return status;
}

// Dwell times are floats in the record, unlike the double fields that ClampField handles.
int ClampDwell(const device_object *device, command_record &r, size_t offset)
{
    float value = r.get<float>(offset);
    const int status = ClampDwellToIniLimits(device->deviceType(), &value);
    r.put(offset, value);
    return status;
}

// Fields of a frequency (75) or level (76) sweep record at 16..55.
int ValidateSweep(device_object *device, command_record &r, SweepBlock &block, bool frequencySweep)
{
    const char *range = frequencySweep ? "TX_FREQ_FIXED" : "TX_LEVEL_FIXED";
    const char *step = frequencySweep ? "TX_FREQ_STEP" : "TX_LEVEL_STEP";
    const char *other = frequencySweep ? "TX_LEVEL_FIXED" : "TX_FREQ_FIXED";
    int status = 0;
    status = Combine(status, ClampField(device, r, 16, range));
    status = Combine(status, ClampField(device, r, 24, range));
    status = Combine(status, ClampField(device, r, 32, step));
    status = Combine(status, ClampField(device, r, 40, other));
    status = Combine(status, ClampDwell(device, r, 48));
    // Read back after the clamping, so the stored block matches what is sent.
    block = {r.get<double>(16), r.get<double>(24), r.get<double>(32), r.get<double>(40), r.get<float>(48)};
    return status;
}

// A list travels in records of up to 8 points, 24 bytes each from 16: frequency, level, then dwell
// time. The record count is at 10, this record's index at 12 and its number of points in byte 14.
int ValidateListRecord(device_object *device, command_record &r, ChannelState &channel)
{
    const int records = r.get<uint16_t>(10);
    const int recordIndex = r.get<uint16_t>(12);
    const int points = std::min<int>(r.bytes[14], 8);
    // Assumes that all records but the last are full: 3 records with 5 points in the last give 3 x
    // 8 + 5 - 8 = 21. A full earlier record gives 24 here, so the total is right only once the
    // last record has passed.
    channel.listCount = std::clamp(records * 8 + int(r.bytes[14]) - 8, 0, kMaxListPoints);
    int status = 0;
    for (int i = 0; i < points; ++i) {
        const size_t at = 16 + size_t(i) * 24;
        status = Combine(status, ClampField(device, r, at, "TX_FREQ_FIXED"));
        status = Combine(status, ClampField(device, r, at + 8, "TX_LEVEL_FIXED"));
        status = Combine(status, ClampDwell(device, r, at + 16));
        const int position = recordIndex * 8 + i;
        // Points past the capacity are still clamped in the record but not stored. Record 2, point
        // 4 has position 2 x 8 + 4 = 20.
        if (position >= kMaxListPoints)
            continue;
        // Grows only as far as needed; when records arrive out of order, the skipped positions
        // hold default entries until their own record comes.
        if (int(channel.listPoints.size()) <= position)
            channel.listPoints.resize(position + 1);
        channel.listPoints[position] = {r.get<double>(at), r.get<double>(at + 8), r.get<float>(at + 16)};
    }
    return status;
}

// Works like the point list, but with 10 entries of 16 bytes per record and one-byte counts. Two
// records with 3 entries in the last give 2 x 10 + 3 - 10 = 13.
void StorePlaylistRecord(const command_record &r, ChannelState &channel)
{
    channel.streamMode = 2;
    const int records = r.bytes[10];
    const int recordIndex = r.bytes[11];
    const int entries = std::min<int>(r.bytes[12], 10);
    for (int i = 0; i < entries; ++i) {
        const int position = recordIndex * 10 + i;
        if (position >= kPlaylistCapacity)
            break;
        const size_t at = 16 + size_t(i) * 16;
        channel.playlist[position] = {r.get<uint16_t>(at), r.get<int32_t>(at + 4), r.get<double>(at + 8)};
    }
    channel.playlistCount = std::clamp(records * 10 + int(r.bytes[12]) - 10, 0, kPlaylistCapacity);
}

// Channels named by a channel-list record (count at 8, indices from 10).
template <typename Apply>
void ForListedChannels(device_object *device, const command_record &r, Apply apply)
{
    // The callback gets the channel's state and its position i in the list. Per-channel values in
    // the record are found by i, not by the channel index.
    ForListedIndices(r.bytes, kMaxChannels, [&](int index, int i) { apply(device->channels[size_t(index)], i); });
}

// Records of this kind hold one channel index at 8 and no count. The bound is the size limit
// kMaxChannels, not the device's channelCount.
ChannelState *SingleChannel(device_object *device, const command_record &r)
{
    const uint16_t index = r.get<uint16_t>(8);
    return index < kMaxChannels ? &device->channels[index] : nullptr;
}

bool LinkLost(int32_t status) { return status == DORVIK_BUS_DISCONNECTED; }

} // namespace

// The length is in 4-byte words, not bytes. Each word is fed from byte 3 down to byte 0, so the
// order of the bytes within a word matters to the result.
uint32_t RecordCrc32(const uint8_t *bytes, size_t wordCount)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t w = 0; w < wordCount; ++w) {
        const uint8_t *word = bytes + 4 * w;
        for (int b = 3; b >= 0; --b)
            crc = (crc << 8) ^ kCrcTable[(crc >> 24) ^ word[b]];
    }
    return crc;
}

// Must be the last change to a record: any byte before kRecordCrcOffset altered afterwards makes
// the checksum wrong.
void SealRecord(command_record &record)
{
    record.put(kRecordCrcOffset, RecordCrc32(record.bytes, kRecordCrcOffset / 4));
}

// The buffer must hold the four checksum bytes at kRecordCrcOffset as well as the data before
// them.
bool RecordCrcValid(const uint8_t *record)
{
    return LoadLe<uint32_t>(record + kRecordCrcOffset) == RecordCrc32(record, kRecordCrcOffset / 4);
}

// Clamps the fields that have limits and copies settings into the device state, both before the
// record is written. The result is the status of the clamping, and 0 for records without limited
// fields.
int ValidateCommand(device_object *device, command_record &r)
{
    // These ids address a single channel, which is looked up once so that the cases below can use
    // the pointer without a test. An index out of range returns 0 and leaves both record and state
    // as they are.
    ChannelState *single = nullptr;
    switch (r.id()) {
    case 50: case 73: case 74: case 75: case 76: case 77: case 79: case 80:
        single = SingleChannel(device, r);
        if (!single)
            return 0;
        break;
    default:
        break;
    }

    switch (r.id()) {
    case 74: {
        int status = ClampField(device, r, 16, "TX_FREQ_FIXED");
        status = Combine(status, ClampField(device, r, 24, "TX_LEVEL_FIXED"));
        single->fixedFrequency = r.get<double>(16);
        single->fixedLevel = r.get<double>(24);
        return status;
    }
    case 75: return ValidateSweep(device, r, single->frequencySweep, true);
    case 76: return ValidateSweep(device, r, single->levelSweep, false);
    case 77: return ValidateListRecord(device, r, *single);
    case 17: ForListedChannels(device, r, [](ChannelState &c, int) { c.running = false; }); break;
    case 18: ForListedChannels(device, r, [](ChannelState &c, int) { c.running = true; }); break;
    case 21: device->fanByte = r.bytes[8]; device->fanValue = r.get<float>(12); break;
    case 23: device->powerState = r.bytes[8]; break;
    // Byte 9 holds a power state only when byte 8 is 1; otherwise the stored one is kept.
    case 24: if (r.bytes[8] == 1) device->powerState = r.bytes[9]; break;
    case 28: device->gpioByte = r.bytes[8]; device->gpioMask = r.get<uint16_t>(10); break;
    case 50: StorePlaylistRecord(r, *single); break;
    case 54: {
        GnssSettings &g = device->gnss;
        g.first = r.bytes[8] == 1;
        g.second = r.bytes[9] == 1;
        // The first value is at least 1, which keeps the division below defined. It also bounds
        // the second: a first value of 4 allows the second to be 0 to 0.25.
        g.firstValue = std::clamp(r.get<float>(12), 1.0f, 10000.0f);
        g.secondValue = std::clamp(r.get<float>(16), 0.0f, 1.0f / g.firstValue);
        break;
    }
    case 55: std::copy_n(r.bytes + 8, device->clock.size(), device->clock.begin()); break;
    case 57:
        for (uint16_t i = 0; i < std::min<uint16_t>(device->channelCount, kMaxChannels); ++i)
            device->channels[i].streamMode = 2;
        break;
    case 58:
        ForListedChannels(device, r, [](ChannelState &c, int) {
            c.streamSampleRate = 0;
            c.playlistCount = 0;
        });
        break;
    // The values run in list order: the second listed channel takes byte 43, whatever its index.
    case 59: ForListedChannels(device, r, [&r](ChannelState &c, int i) { c.loMode = r.bytes[42 + i]; }); break;
    case 62:
        ForListedChannels(device, r, [&r](ChannelState &c, int i) { c.port = r.get<uint16_t>(42 + 2 * i); });
        break;
    case 61: std::copy_n(r.bytes + 8, device->triggerOut.size(), device->triggerOut.begin()); break;
    case 73: std::copy_n(r.bytes + 12, single->triggerBytes.size(), single->triggerBytes.begin()); break;
    case 78:
        // Bytes 42 and 43 apply to all listed channels alike, so the list position is not used.
        ForListedChannels(device, r, [&r](ChannelState &c, int) {
            c.output = {r.bytes[42], r.bytes[43]};
        });
        break;
    case 79: single->streamMode = 0; break;
    case 80: single->streamMode = 1; single->streamSampleRate = r.get<double>(16); break;
    case 89: device->calibrationMode = r.get<uint16_t>(8); break;
    default: break;
    }
    return 0;
}

namespace {

// Validates, seals and writes; returns the bus status, validation's in *checked.
int32_t WriteRecord(device_object *device, command_record &record, int *checked)
{
    *checked = ValidateCommand(device, record);
    // Comes after ValidateCommand, which may have rewritten fields that the checksum covers.
    SealRecord(record);
    // The bus takes a pointer to writable bytes, so it works on a copy and the caller's record
    // keeps its sealed content.
    command_record copy = record;
    int32_t length = kRecordSize;
    return device->bus->write_command(copy.bytes, &length);
}

} // namespace

int BusAnswer(int32_t status)
{
    if (status == 0)
        return 0;
    // An instrument that is there but does not answer, or that answers with a failure
    // status, is not a lost link.
    if (status == kBusTimeout)
        return DORVIK_BUS_NO_ANSWER;
    // A stall or a positive status means that the instrument answered with a refusal. A bad reply
    // and the remaining codes count as a lost link.
    const bool refused = status == kUsbStalled || (status > 0 && status != kBusBadReply);
    return refused ? DORVIK_BUS_REFUSED : DORVIK_BUS_DISCONNECTED;
}

// Keeps the instrument's own status for a refusal, since the returned code no longer shows it.
// Other answers leave the previous refusalStatus in place.
int CommandAnswer(device_object *device, int32_t status)
{
    const int answer = BusAnswer(status);
    if (answer == DORVIK_BUS_REFUSED)
        device->refusalStatus = status > 0 ? status : 0; // a USB stall carries none
    return answer;
}

namespace {
// Atomic, so that the watch can be exchanged while another thread is sending.
std::atomic<void (*)(uint8_t)> g_commandWatch{nullptr};
} // namespace

void SetCommandWatch(void (*watch)(uint8_t record))
{
    g_commandWatch = watch;
}

// Classifies a record for the gate. Record 78 is the only one judged by its content: it counts as
// output down only when both bytes are zero. Ids without a case count as settings.
int RecordKind(const command_record &record)
{
    switch (record.id()) {
    case 78: return record.bytes[42] != 0 || record.bytes[43] != 0 ? DEVICE_RECORD_OUTPUT_ON : DEVICE_RECORD_OUTPUT_DOWN;
    case 18:
    case 25: return DEVICE_RECORD_OUTPUT_ON;
    case 17:
    case 26:
    case 27: return DEVICE_RECORD_OUTPUT_DOWN;
    default: return DEVICE_RECORD_SETTING;
    }
}

namespace {
// Without a gate nothing is held back; with one, any non-zero result holds the record.
bool HeldBack(device_object *device, int kind, uint8_t id)
{
    return device->recordGate && device->recordGate(device->recordGateContext, kind, id) != 0;
}
} // namespace

// A record that is held back returns before ValidateCommand runs, so the device state does not
// claim a setting that was never sent. A bus failure takes precedence over a clamping status,
// which is returned only when the write succeeded.
int DeviceSendCommand(device_object *device, command_record &record)
{
    if (HeldBack(device, RecordKind(record), record.id()))
        return DORVIK_GAVE_WAY;
    // Loaded once, so that the pointer tested is the pointer called even if SetCommandWatch
    // changes it in between.
    if (void (*watch)(uint8_t) = g_commandWatch.load())
        watch(record.id());
    int checked = 0;
    // Comparing the counter before and after tells the account whether this write left one owed on
    // the bus.
    const uint64_t owedBefore = device->bus->owedWrites;
    const int answer = CommandAnswer(device, WriteRecord(device, record, &checked));
    device->account.answered(record, answer, device->bus->owedWrites != owedBefore);
    return answer != 0 ? answer : checked;
}

namespace {

// Decodes a successful reply by query id into device->readings; ids without a case are left to the
// caller, who has the raw bytes. The temperature arrives in hundredths, so 2534 becomes 25.34.
void StoreReadings(device_object *device, uint8_t id, const uint8_t *reply)
{
    DeviceReadings &r = device->readings;
    switch (id) {
    case 22: std::copy_n(reply, 4, r.calibrationState.begin()); break;
    case 135: std::copy_n(reply, 4, r.lockFlags.begin()); break;
    case kTemperatureQuery: r.temperature = LoadLe<int16_t>(reply) / 100.0; break;
    case 161:
        r.monitorCount = LoadLe<uint64_t>(reply);
        r.monitorSamples = LoadLe<uint16_t>(reply + 8);
        r.monitorReference = LoadLe<uint64_t>(reply + 16);
        break;
    case 194:
        for (int i = 0; i < 4; ++i)
            r.powerSupply[i] = LoadLe<float>(reply + 4 * i);
        break;
    case 156:
        // The lock is bit 1 of byte 34: a value of 2 or 3 means locked, 1 does not.
        r.gnss.locked = (reply[34] >> 1) & 1;
        r.gnss.satellites = reply[42];
        r.gnss.snr_average = reply[43];
        r.gnss.snr_min = reply[44];
        r.gnss.snr_max = reply[45];
        r.gnss.latitude = LoadLe<float>(reply);
        r.gnss.longitude = LoadLe<float>(reply + 4);
        r.gnss.altitude = float(LoadLe<uint16_t>(reply + 36));
        // The update has to come first, because the timestamp copied below is the one that it
        // computes.
        device->gnssTime.update(LoadLe<uint64_t>(reply + 64), LoadLe<uint32_t>(reply + 72));
        r.gnss.timestamp_ns = device->gnssTime.timestamp;
        break;
    case 202:
        r.clockSource = reply[0];
        r.clockFrequency = LoadLe<double>(reply + 2);
        r.clockFlag = reply[10];
        break;
    default: break;
    }
}

} // namespace

// Other failures than a lost link or a time-out are tried again, up to kQueryTries times. The
// stored readings change only on success.
int DeviceQuery(device_object *device, uint8_t id, uint8_t reply[kQueryReplySize])
{
    if (HeldBack(device, DEVICE_RECORD_QUERY, id))
        return DORVIK_GAVE_WAY;
    command_record query(id);
    // Sealed once and reused, since the tries send the same bytes.
    SealRecord(query);
    for (int attempt = 0; attempt < kQueryTries; ++attempt) {
        // Cleared for each try, so bytes of a failed one cannot mix with the next reply. The
        // lengths are set again as well, because the bus gets them by pointer.
        std::fill_n(reply, kQueryReplySize, 0);
        int32_t requestLength = kRecordSize;
        int32_t replyLength = kQueryReplySize;
        const int32_t status = device->bus->transact(query.bytes, &requestLength, reply, &replyLength, kQueryTimeoutMs);
        if (status == 0) {
            StoreReadings(device, id, reply);
            return 0;
        }
        if (LinkLost(status)) {
            device->account.linkLost();
            return DORVIK_BUS_DISCONNECTED;
        }
        // An instrument that did not answer in time is not asked again: each try would
        // wait the whole time-out once more. No answer is a failure, not a warning on
        // a reading that took effect.
        if (status == kBusTimeout)
            return DORVIK_BUS_NO_ANSWER;
    }
    return DORVIK_QUERY_FAILED;
}

// Fetches a table block by block with record 91. A block holds the block count at 0, its own index
// at 2, the number of data bytes in byte 4 and the data from 5. On failure, out keeps the blocks
// read so far, so the caller must check the result before using it.
int DeviceReadTable(device_object *device, uint8_t tableId, uint16_t parameter, std::vector<uint8_t> &out)
{
    out.clear();
    uint8_t block[kTableBlockSize];
    // Starts at 1 so that block 0 is always requested; its header then gives the real count.
    uint32_t blockCount = 1;
    for (uint32_t index = 0; index < blockCount; ++index) {
        // Asked again for every block, so the gate can break off a long table between two blocks.
        if (HeldBack(device, DEVICE_RECORD_QUERY, 91))
            return DORVIK_GAVE_WAY;
        bool accepted = false;
        for (int attempt = 0; attempt < kQueryTries && !accepted; ++attempt) {
            command_record request(91);
            request.bytes[8] = tableId;
            request.put<uint16_t>(10, parameter);
            request.put<uint16_t>(12, uint16_t(index));
            int checked = 0;
            int32_t length = kTableBlockSize;
            const bool written = !LinkLost(WriteRecord(device, request, &checked));
            const int32_t status = written ? device->bus->read_reply(block, &length) : DORVIK_BUS_DISCONNECTED;
            if (LinkLost(status)) {
                device->account.linkLost();
                return DORVIK_BUS_DISCONNECTED;
            }
            // The index must match the request, which keeps a late reply to another block out of
            // the table. The limit on byte 4 keeps the copy below inside the block.
            accepted = status == 0 && length == int32_t(kTableBlockSize)
                       && LoadLe<uint16_t>(block + 2) == index && block[4] <= kTableBlockSize - 5;
        }
        if (!accepted)
            return DORVIK_QUERY_FAILED;
        if (index == 0)
            blockCount = LoadLe<uint16_t>(block);
        out.insert(out.end(), block + 5, block + 5 + block[4]);
    }
    return 0;
}

} // namespace dorvik
