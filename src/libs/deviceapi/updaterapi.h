// Internals of the updater build's exports, for its tests.
#pragma once

#include "internal.h"

#include <cstdio>

struct device_object;

namespace dorvik {

// A device_info as the launcher reads it.
DORVIK_INTERNAL launcher_device_info ToLauncher(const device_info &info);
// The bus firmware written by a background task under a timed progress line.
DORVIK_INTERNAL int UpdateBusFirmwareTimed(device_object *device, const char *path, std::FILE *out);

} // namespace dorvik
