// Firmware updates of the instrument's FPGA and microcontrollers over a bus,
// talking to their boot code; progress goes to a console stream.
#pragma once

#include "command_record.h"

#include <cstdio>
#include <vector>

struct device_object;

namespace dorvik {

enum McuTarget : uint8_t { kEioMcu = 251, kRootMcu = 252, kNodeMcu = 253 };

constexpr size_t kFpgaImageSize = 0x3C0000;
constexpr size_t kFpgaPacketSize = 197;
constexpr size_t kFpgaPacketCount = (kFpgaImageSize + kFpgaPacketSize - 1) / kFpgaPacketSize;
constexpr size_t kMcuPacketSize = 192;
constexpr size_t kEioPacketSize = 196;
constexpr size_t kEioHeader = 0x2800;
constexpr size_t kMcuHeader = 0x4000;
// What the root MCU's flash takes, in whole data packets.
constexpr size_t kRootMcuFlash = 0x1FC000;
constexpr uint8_t kMcuAck = 6;
// Byte 1 of an MCU record: the boot code's steps (the EIO starts with 0).
constexpr uint8_t kMcuStepStart = 0x31;
constexpr uint8_t kMcuStepErase = 0x34;
constexpr uint8_t kMcuStepData = 0x35;
constexpr uint8_t kMcuStepFinish = 0x33;
// Reply reads that wait for an erase to be reported done.
constexpr int kMcuEraseReads = 10;

struct McuReply
{
    int32_t status = 0;
    uint8_t bytes[kQueryReplySize] = {};
    bool acked() const { return bytes[0] == kMcuAck; }
};

// One record to an MCU's boot code and its 128-byte answer.
DORVIK_INTERNAL McuReply McuTransact(device_object *device, const command_record &record, uint32_t timeoutMs);

// Every failure of an update ends with one line "Firmware update failed: reason.";
// returns status.
DORVIK_INTERNAL int __attribute__((format(printf, 3, 4)))
UpdateFailed(std::FILE *out, int status, const char *reason, ...);

// "title  0.00%", then every step overwrites the last seven characters.
class DORVIK_INTERNAL UpdateProgress
{
public:
    UpdateProgress(std::FILE *out, const char *title, size_t count);
    void step();
    // Ends the display; returns status for the caller's convenience.
    int end(int status);

private:
    std::FILE *out_;
    size_t count_;
    size_t done_ = 0;
};

// A 256-byte record for an MCU's boot code: target, step, byte 2, payload from
// byte 4, sealed with the command-record CRC.
DORVIK_INTERNAL command_record McuCommandRecord(uint8_t target, uint8_t step, uint8_t byte2 = 0,
                                                const uint8_t *payload = nullptr, size_t length = 0);

// Reads the image behind the first skip bytes of an MCU file after judging it:
// 0, or the refusal's status after its message (tooShort for a file that holds
// nothing after the skip). Nothing reaches the instrument.
DORVIK_INTERNAL int ReadMcuImage(uint8_t target, const char *path, size_t skip, int tooShort,
                                 std::vector<uint8_t> &image, std::FILE *out);

DORVIK_INTERNAL int UpdateFpgaFirmware(device_object *device, const char *path, std::FILE *out);
DORVIK_INTERNAL int UpdateMcuFirmware(device_object *device, uint8_t target, const char *path, std::FILE *out);
DORVIK_INTERNAL int UpdateEioFirmware(device_object *device, uint8_t target, const uint8_t *image, size_t length,
                                      std::FILE *out);

} // namespace dorvik
