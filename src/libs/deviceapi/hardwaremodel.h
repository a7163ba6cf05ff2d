// The model record the instrument keeps in its memory (updater build only):
// building and checking records, the hardware identity of table 8 and the
// legacy page of table 7, and bringing the stored record in line.
#pragma once

#include "internal.h"

#include <cstdint>
#include <string>
#include <vector>

struct device_object;

namespace dorvik {

constexpr int kHardwareModelFailed = -25;
constexpr uint8_t kHardwareRecordCommand = 100;
constexpr uint8_t kHardwareIdentityTable = 8;
constexpr uint8_t kLegacyPageTable = 7;
constexpr size_t kLegacyPageSize = 4096;
constexpr size_t kHardwareRecordCrcOffset = 124;

// The models the record knows: 132, 122 and 123.
DORVIK_INTERNAL bool HardwareModelListed(uint16_t model);

// CRC-32 of the first 124 bytes as the record carries it (reflected, zlib's).
DORVIK_INTERNAL uint32_t HardwareRecordCrc(const hardware_model_record &record);
// A sealed "Q7ID" record for the model, or a "Q7ER" erase request.
DORVIK_INTERNAL hardware_model_record MakeModelRecord(uint16_t model);
DORVIK_INTERNAL hardware_model_record MakeEraseRecord();
// Magic "Q7ID", format at least 1, length 128, a listed model and a right CRC.
DORVIK_INTERNAL bool ModelRecordIntact(const hardware_model_record &record);
// A stored record for model that the instrument reports as in force.
DORVIK_INTERNAL bool HardwareRecordValid(const hardware_identity &identity, uint16_t model);
DORVIK_INTERNAL bool HardwareIdentityErased(const hardware_identity &identity);

// The first min(count, 16) version texts of an identity, each cut at 16 characters.
DORVIK_INTERNAL std::vector<std::string> DeviceVersionTexts(const device_info &info);
// The first version text that reads "mcu-a.b.c"; false when none does.
DORVIK_INTERNAL bool FirstMcuVersion(const device_info &info, unsigned &major, unsigned &minor, unsigned &patch);
// True when the first "mcu-a.b.c" text is newer than 2.0.32: the record lives
// in the hardware identity rather than at the end of the legacy page.
DORVIK_INTERNAL bool RootMcuBeyondLegacy(const device_info &info);

// Table 8 into identity: 0, the read's failure, or -25 when it is short or not valid.
DORVIK_INTERNAL int ReadHardwareIdentity(device_object *device, hardware_identity &identity);
// Command 100 carrying the record: 0, 98 when validation changed it, -8 when the write failed.
DORVIK_INTERNAL int WriteHardwareRecord(device_object *device, const hardware_model_record &record);
DORVIK_INTERNAL int ConfigHardwareModel(device_object *device, uint16_t model);
DORVIK_INTERNAL int EraseHardwareModel(device_object *device);
// Makes sure the stored record names the type the instrument reports; the type in model.
DORVIK_INTERNAL int EnsureHardwareModel(device_object *device, uint16_t *model);

} // namespace dorvik
