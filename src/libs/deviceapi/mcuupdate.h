// The updater's own procedure for the three microcontrollers: EIO, node and
// root images, the root image either a unified package that serves several
// models or a per-model image, the model record brought in line first.
#pragma once

#include "firmware.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct device_object;

namespace dorvik {

constexpr size_t kNodeSkipBeyond104 = 0x8000;
constexpr size_t kUnifiedMarkerEnd = 0xFC000;   // marker and header lie below this image offset
constexpr size_t kUnifiedMinImage = 0x10C000;
constexpr size_t kUnifiedHeaderFixed = 18;
constexpr uint16_t kUnifiedMaxModels = 8;
constexpr char kUnifiedMarker[] = "Q7UNIFY2";

// What a root image serves: a unified package's model codes, or the one code
// of a per-model image.
struct RootPackage
{
    bool unified = false;
    std::vector<uint16_t> models;
};

// name (lower-cased) is prefix, then "a.b.c", then ".bin", and nothing else.
DORVIK_INTERNAL bool ParseVersionedBinName(const std::string &name, const char *prefix, unsigned &a, unsigned &b,
                                           unsigned &c);
// True for a root image the updater may write; package tells what it serves.
DORVIK_INTERNAL bool CheckUnifiedPackage(const char *path, const uint8_t *image, size_t size, RootPackage &package);

DORVIK_INTERNAL int McuPrepare(device_object *device, uint8_t target, uint8_t flag);
DORVIK_INTERNAL int McuErase(device_object *device, uint8_t target, uint8_t flag);
DORVIK_INTERNAL int McuWritePacket(device_object *device, uint8_t target, const uint8_t *bytes, size_t length,
                                   uint8_t flag);
DORVIK_INTERNAL int McuFinish(device_object *device, uint8_t target, uint8_t flag);

DORVIK_INTERNAL int UpdateRootPackage(device_object *device, const char *path, const uint8_t *image, size_t size,
                                      std::FILE *out);
DORVIK_INTERNAL int UpdateMcuFirmwareVersioned(device_object *device, uint8_t target, const char *path, int flag,
                                               std::FILE *out);

} // namespace dorvik
