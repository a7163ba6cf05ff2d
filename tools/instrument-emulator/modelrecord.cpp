/*
 * Builds, checks, stores and erases sealed model records in the two tables a caller passes in.
 * FillModelRecordTables resets both tables and then stores a fresh record through
 * ApplyModelRecord, so filled and commanded records take the same path. ModelRecordTables holds
 * references, so passing it by value still changes the caller's vectors, while deviceType is only
 * a copy.
 */
#include "modelrecord.h"

#include <deviceapi/bytes.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace emulator {

using dorvik::LoadLe;
using dorvik::StoreLe;

namespace {

// The CRC fills the last four bytes, 124 to 127, and covers the 124 before them.
constexpr size_t kCrcOffset = 124;
// 32 + kModelRecordSize is 160, so the record ends exactly where the identity does.
constexpr size_t kRecordAt = 32;

bool Sealed(const uint8_t *record)
{
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), record, uInt(kCrcOffset)));
    return LoadLe<uint32_t>(record + kCrcOffset) == crc;
}

// An identity that holds no record: the erased state.
void Erase(std::vector<uint8_t> &identity, uint16_t model)
{
    identity.assign(kHardwareIdentitySize, 0);
    StoreLe<uint16_t>(identity.data(), 1);
    StoreLe<uint16_t>(identity.data() + 2, uint16_t(kHardwareIdentitySize));
    StoreLe<uint16_t>(identity.data() + 4, model);
    identity[12] = 1;
    identity[13] = 1;
    identity[14] = 1;
}

// A "Q7ID" record for the model, sealed with its CRC.
std::vector<uint8_t> ModelRecord(uint16_t model)
{
    std::vector<uint8_t> record(kModelRecordSize, 0);
    std::memcpy(record.data(), "Q7ID", 4);
    StoreLe<uint16_t>(record.data() + 4, 1);
    StoreLe<uint16_t>(record.data() + 6, uint16_t(kModelRecordSize));
    StoreLe<uint16_t>(record.data() + 8, model);
    StoreLe<uint32_t>(record.data() + 12, 1);
    StoreLe<uint32_t>(record.data() + kCrcOffset, uint32_t(crc32(crc32(0L, Z_NULL, 0), record.data(), uInt(kCrcOffset))));
    return record;
}

} // namespace

bool KeepsRecordInIdentity(uint32_t rootFirmware)
{
    const uint32_t major = rootFirmware >> 16, minor = (rootFirmware >> 8) & 0xFF, patch = rootFirmware & 0xFF;
    // 0x020020 is 2.0.32 and gives false; 0x020021 (2.0.33) and 0x020100 (2.1.0) give true.
    return major > 2 || (major == 2 && (minor != 0 || patch > 32));
}

uint16_t ApplyModelRecord(const uint8_t *record, bool inIdentity, ModelRecordTables tables)
{
    // Checked before anything is written, so a refused record leaves both tables as they were.
    if (!Sealed(record))
        return tables.deviceType;
    const bool store = std::memcmp(record, "Q7ID", 4) == 0;
    const bool erase = std::memcmp(record, "Q7ER", 4) == 0;
    const uint16_t model = LoadLe<uint16_t>(record + 8);
    if (!inIdentity) {
        if (store) {
            tables.legacyPage.resize(kLegacyPageSize, 0xFF);
            std::copy_n(record, kModelRecordSize, tables.legacyPage.end() - kModelRecordSize);
        }
        return tables.deviceType;
    }
    if (tables.identity.size() < kHardwareIdentitySize)
        Erase(tables.identity, tables.deviceType);
    if (erase) {
        // The model is read before Erase clears the table, so it outlives the erasure.
        Erase(tables.identity, LoadLe<uint16_t>(tables.identity.data() + 4));
        return tables.deviceType;
    }
    if (!store)
        return tables.deviceType;
    uint8_t *identity = tables.identity.data();
    StoreLe<uint16_t>(identity + 4, model);
    identity[6] = 1;
    identity[7] |= 3;
    identity[8] &= 0xF0;
    std::copy_n(record, kModelRecordSize, identity + kRecordAt);
    return model;
}

void FillModelRecordTables(ModelRecordState state, ModelRecordTables tables)
{
    tables.legacyPage.assign(kLegacyPageSize, 0xFF);
    Erase(tables.identity, tables.deviceType);
    if (state == ModelRecordState::Blank)
        return;
    std::vector<uint8_t> record = ModelRecord(tables.deviceType);
    ApplyModelRecord(record.data(), false, tables);
    ApplyModelRecord(record.data(), true, tables);
    // The damage comes after storing, because ApplyModelRecord would refuse a record with a wrong
    // CRC. One flipped bit in the first CRC byte, at 4092 and at 156, is enough.
    if (state == ModelRecordState::Broken) {
        tables.legacyPage[kLegacyPageSize - kModelRecordSize + kCrcOffset] ^= 0x01;
        tables.identity[kRecordAt + kCrcOffset] ^= 0x01;
    }
}

} // namespace emulator
