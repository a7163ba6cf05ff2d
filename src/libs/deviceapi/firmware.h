// Firmware updates of the instrument's FPGA and microcontrollers over a bus,
// talking to their boot code; progress goes to a console stream.
#pragma once

#include "command_record.h"

#include <cstdio>

struct device_object;

namespace dorvik {

enum McuTarget : uint8_t { kEioMcu = 251, kRootMcu = 252, kNodeMcu = 253 };

constexpr size_t kFpgaImageSize = 0x3C0000;
constexpr size_t kFpgaPacketSize = 197;
constexpr size_t kFpgaPacketCount = (kFpgaImageSize + kFpgaPacketSize - 1) / kFpgaPacketSize;
constexpr size_t kMcuPacketSize = 192;
constexpr size_t kEioPacketSize = 196;

// A 256-byte record for an MCU's boot code: target, step, byte 2, payload from
// byte 4, sealed with the command-record CRC.
DORVIK_INTERNAL command_record McuCommandRecord(uint8_t target, uint8_t step, uint8_t byte2 = 0,
                                                const uint8_t *payload = nullptr, size_t length = 0);

DORVIK_INTERNAL int UpdateFpgaFirmware(device_object *device, const char *path, std::FILE *out);
DORVIK_INTERNAL int UpdateMcuFirmware(device_object *device, uint8_t target, const char *path, std::FILE *out);
DORVIK_INTERNAL int UpdateEioFirmware(device_object *device, uint8_t target, const uint8_t *image, size_t length,
                                      std::FILE *out);

} // namespace dorvik
