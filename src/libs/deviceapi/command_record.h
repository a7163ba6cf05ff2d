#pragma once

#include "bytes.h"
#include "internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct device_object;

namespace dorvik {

constexpr size_t kRecordSize = 256;
constexpr size_t kRecordCrcOffset = 252;
constexpr size_t kQueryReplySize = 128;
constexpr size_t kTableBlockSize = 256;
constexpr uint32_t kQueryTimeoutMs = 1000;
constexpr int kQueryTries = 5;
constexpr uint8_t kTemperatureQuery = 149;

// One 256-byte record to the instrument: identifier at 0, fields from 8, CRC at 252.
struct command_record
{
    uint8_t bytes[kRecordSize] = {};

    command_record() = default;
    explicit command_record(uint8_t id) { bytes[0] = id; }

    uint8_t id() const { return bytes[0]; }
    template <typename T> T get(size_t offset) const { return LoadLe<T>(bytes + offset); }
    template <typename T> void put(size_t offset, T value) { StoreLe<T>(bytes + offset, value); }
};
static_assert(sizeof(command_record) == kRecordSize);

// Calls apply(index, position) for each channel index below limit that a channel-list
// record names (count at 8, indices from 10), position being its place in the list.
template <typename Apply>
void ForListedIndices(const uint8_t *record, int limit, Apply apply)
{
    const int count = std::clamp<int>(LoadLe<int16_t>(record + 8), 0, limit);
    for (int i = 0; i < count; ++i) {
        const int index = LoadLe<int16_t>(record + 10 + 2 * i);
        if (index >= 0 && index < limit)
            apply(index, i);
    }
}

// CRC-32, polynomial 0x04C11DB7, initial all ones, no reflection and no final
// XOR, over little-endian 32-bit words fed from bit 31 down.
DORVIK_INTERNAL uint32_t RecordCrc32(const uint8_t *bytes, size_t wordCount);
DORVIK_INTERNAL void SealRecord(command_record &record);
DORVIK_INTERNAL bool RecordCrcValid(const uint8_t *record);

// Clamps the record's values to the device's limits and mirrors its settings
// into the device object; 98 when a value was clamped.
DORVIK_INTERNAL int ValidateCommand(device_object *device, command_record &record);
// What a bus status says of the instrument: 0 (it answered, taken), DORVIK_BUS_NO_ANSWER,
// DORVIK_BUS_REFUSED, or DORVIK_BUS_DISCONNECTED.
DORVIK_INTERNAL int BusAnswer(int32_t status);
// What a record does, for the record gate (device_record_kind).
DORVIK_INTERNAL int RecordKind(const command_record &record);
// BusAnswer for a command record of the device; a refusal's own status is kept as the
// device's last (device_query_refusal_status).
DORVIK_INTERNAL int CommandAnswer(device_object *device, int32_t status);
// Unless the device's record gate holds it back (DORVIK_GAVE_WAY), validates, seals and
// writes one record, and enters its answer in the output account: 0 or 98 when taken,
// else BusAnswer's failure.
DORVIK_INTERNAL int DeviceSendCommand(device_object *device, command_record &record);
// Called with each record DeviceSendCommand is about to send, on the sending thread; null
// removes it. Not exported: only the tests' build of the library offers it (testingseams.h).
void SetCommandWatch(void (*watch)(uint8_t record));
// Unless the record gate holds it back (DORVIK_GAVE_WAY, nothing written), asks query id
// and updates the device's stored readings: 0, 248 after five failed tries, or -8 at once
// when the link is gone.
DORVIK_INTERNAL int DeviceQuery(device_object *device, uint8_t id, uint8_t reply[kQueryReplySize]);
// Reads a table block by block with command 91: 0, 248, -8, or DORVIK_GAVE_WAY when the
// record gate holds a block back.
DORVIK_INTERNAL int DeviceReadTable(device_object *device, uint8_t tableId, uint16_t parameter,
                                    std::vector<uint8_t> &out);

} // namespace dorvik
