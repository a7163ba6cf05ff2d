/*
 * Checks a boot image before it goes to the bus controller and words each fault as a clause for an
 * error message. The tests run from the cheapest to a full scan of the body, and the first that
 * fails decides the fault.
 */
#include "busimage.h"

#include <algorithm>

namespace dorvik {

BusImageFault JudgeBusFirmwareImage(const uint8_t *image, size_t size)
{
    if (!image || size == 0)
        return BusImageFault::Empty;
    if (size < 2 || image[0] != 'C' || image[1] != 'Y')
        return BusImageFault::NoSignature;
    // Exactly 255 bytes is still refused; 256 is the shortest length that passes.
    if (size <= kLongestIdentityRecord)
        return BusImageFault::TooShort;
    if (size > kBusFirmwareStorage)
        return BusImageFault::TooLarge;
    // The size test above leaves at least 254 bytes after the signature. On an empty range
    // std::all_of would be true and the image would count as blank.
    const uint8_t *body = image + 2;
    const uint8_t *end = image + size;
    if (std::all_of(body, end, [](uint8_t b) { return b == 0xFF; })
        || std::all_of(body, end, [](uint8_t b) { return b == 0; }))
        return BusImageFault::Blank;
    return BusImageFault::None;
}

std::string BusImageFaultText(BusImageFault fault)
{
    switch (fault) {
    case BusImageFault::None: return {};
    case BusImageFault::Empty: return "the image file is empty";
    case BusImageFault::NoSignature:
        return "the image does not begin with the bus controller's boot signature \"CY\"";
    case BusImageFault::TooShort:
        return "the image is too short for a bus controller image, which is longer than "
               + std::to_string(kLongestIdentityRecord) + " bytes";
    case BusImageFault::TooLarge:
        return "the image is larger than the bus controller's storage of " + std::to_string(kBusFirmwareStorage)
               + " bytes";
    case BusImageFault::Blank: return "the image holds only blank bytes after its signature";
    }
    return {};
}

} // namespace dorvik
