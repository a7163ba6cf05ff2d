// The instrument's stored model record as command 100 changes it: a "Q7ID"
// record is kept, "Q7ER" erases it. Root firmware newer than 2.0.32 keeps the
// record in its hardware identity (table 8) and reports the record's model as
// its type from then on; older firmware keeps it in the last 128 bytes of the
// legacy page (table 7) and has nothing to erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace emulator {

constexpr size_t kModelRecordSize = 128;
constexpr size_t kHardwareIdentitySize = 160;
constexpr size_t kLegacyPageSize = 4096;

// Root firmware packed as major << 16 | minor << 8 | patch.
bool KeepsRecordInIdentity(uint32_t rootFirmware);

struct ModelRecordTables
{
    std::vector<uint8_t> &identity;   // table 8
    std::vector<uint8_t> &legacyPage; // table 7
    uint16_t deviceType;              // what query 137 reports
};

// Applies one command-100 record (its 128 bytes). Records whose CRC does not
// match are refused. Returns the type query 137 reports afterwards.
uint16_t ApplyModelRecord(const uint8_t *record, bool inIdentity, ModelRecordTables tables);

enum class ModelRecordState {
    Valid,  // a sealed record for the device's type, as a healthy instrument keeps it
    Blank,  // nothing stored yet: an erased legacy slot and an erased identity
    Broken, // a record whose CRC does not match, in both places
};

// Sets both tables to hold the record in that state for the device's type.
void FillModelRecordTables(ModelRecordState state, ModelRecordTables tables);

} // namespace emulator
