// Boot images of the bus controller, judged before any of them is written to
// the controller's storage over either bus.
#pragma once

#include "internal.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace dorvik {

// The controller's storage that an image is written into from its start:
// 8 pages of 64 KiB. A longer image would wrap onto its own beginning.
constexpr size_t kBusFirmwareStorage = 8 * 0x10000;
// Over Ethernet an identity record, whose length travels in one byte, goes
// under the same call as a bus image: an image no longer than that would be
// stored as the instrument's identity.
constexpr size_t kLongestIdentityRecord = 255;

enum class BusImageFault { None, Empty, NoSignature, TooShort, TooLarge, Blank };

// Every boot image begins with the bytes 'C', 'Y'.
DORVIK_INTERNAL BusImageFault JudgeBusFirmwareImage(const uint8_t *image, size_t size);
// Why a fault keeps the image from the instrument, as one clause.
DORVIK_INTERNAL std::string BusImageFaultText(BusImageFault fault);

} // namespace dorvik
