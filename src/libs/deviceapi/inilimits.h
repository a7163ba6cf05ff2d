// Per-model limits in the CalFile folder beside the library, and version texts.
#pragma once

#include "internal.h"

#include <cstdint>
#include <filesystem>

namespace dorvik {

enum CalFileKind : uint8_t {
    kRxCalIf = 0,
    kRxCalRf = 1,
    kRxCalIq = 2,
    kTxCalIf = 3,
    kTxCalRf = 4,
    kTxCalIq = 5,
    kLimitsIni = 6,
    kTxCalRfMp = 7,
};

// The version record packed from a device_info.
using VersionRecord = version_record;

enum IniStatus { kIniFound = 0, kIniNotOpened = -1, kIniNotFound = -2 };

DORVIK_INTERNAL std::filesystem::path CalFilePath(uint16_t deviceType, uint64_t uid, uint8_t kind);
DORVIK_INTERNAL int IniGetValue(uint16_t deviceType, const char *section, const char *key, char value[64]);
// 98 when the value was moved into [min, max]; a bound whose key is missing
// does not limit that side.
DORVIK_INTERNAL int ClampToIniLimits(uint16_t deviceType, const char *section, double *value);
DORVIK_INTERNAL int ClampDwellToIniLimits(uint16_t deviceType, float *value);
DORVIK_INTERNAL void PackDeviceVersions(const device_info *info, VersionRecord *out);

} // namespace dorvik
