/*
 * Writes firmware into the device's microcontrollers in a fixed order of prepare, erase, data
 * packets and finish, with waits in between. UpdateMcuFirmwareVersioned reads the image and picks
 * the route: a root image goes to UpdateRootPackage, an EIO image to UpdateEioFirmware after the
 * prepare, and any other target runs the steps here. On the root route the image's shape, name and
 * version are tested before the root MCU is prepared, and so is the device's model when the device
 * can identify itself. A step that fails ends the update with its status.
 */
#include "mcuupdate.h"

#include "bytes.h"
#include "device.h"
#include "hardwaremodel.h"
#include "waits.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace dorvik {
namespace {

constexpr uint32_t kPrepareMs = 4000;
constexpr uint32_t kEioPrepareMs = 10000;
constexpr uint32_t kEraseMs = 50000;
constexpr uint32_t kDataMs = 1000;
constexpr uint32_t kFinishMs = 2000;
constexpr int32_t kAfterEraseTimeoutMs = 2000;
constexpr auto kPrepareRetry = std::chrono::milliseconds(3000);
constexpr auto kMcuAfterFinish = std::chrono::milliseconds(15000);
constexpr size_t kRootProgressEvery = 256;

constexpr char kUnifiedPrefix[] = "q7_unified_";
constexpr uint32_t kStackBase = 0x24000000;
constexpr uint32_t kUnifiedStackSpan = 0xAFFFF;
constexpr uint32_t kRootStackSpan = 0xDFFFF;
constexpr uint32_t kResetFirst = 0x08004001;
constexpr uint32_t kResetLast = 0x080DFFFF;
constexpr char kVersionTag[] = "Version:";

struct PerModelPrefix
{
    const char *prefix;
    uint16_t model;
};
constexpr PerModelPrefix kPerModel[] = {
    {"k37_r0_mcu_root_", 132}, {"k37_r1_mcu_root_", 132}, {"t52_r0_mcu_root_", 122}, {"t52_r1_mcu_root_", 123}};

// Moves at past the digits on success: "12.3" gives 12 and leaves at on the dot. A number too
// large for unsigned gives false with at unmoved.
bool ReadDecimal(const char *&at, const char *end, unsigned &value)
{
    if (at == end || !std::isdigit(static_cast<unsigned char>(*at)))
        return false;
    const auto result = std::from_chars(at, end, value);
    if (result.ec != std::errc())
        return false;
    at = result.ptr;
    return true;
}

std::string LowerBaseName(const char *path)
{
    std::string name(path);
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    return name;
}

// Up to 2.0.32: the root firmware that keeps its model record in the legacy page.
bool AtMost2032(unsigned a, unsigned b, unsigned c)
{
    return a < 2 || (a == 2 && b == 0 && c <= 32);
}

bool StackWordIn(const uint8_t *image, uint32_t span)
{
    // The subtraction wraps for words below the base: 0x20000000 becomes 0xFC000000, far above
    // either span, so one comparison tests both ends.
    return LoadLe<uint32_t>(image) - kStackBase <= span;
}

// Needs an image of at least kUnifiedMarkerEnd bytes, which the size test in CheckUnifiedPackage
// secures. package is written only once every test has passed.
bool UnifiedHeaderValid(const uint8_t *image, const std::string &name, RootPackage &package)
{
    unsigned a = 0, b = 0, c = 0;
    if (!ParseVersionedBinName(name, kUnifiedPrefix, a, b, c))
        return false;
    const size_t markerSize = sizeof kUnifiedMarker - 1;
    size_t found = 0;
    size_t at = 0;
    for (size_t o = 0; o + kUnifiedHeaderFixed <= kUnifiedMarkerEnd; ++o) {
        if (std::memcmp(image + o, kUnifiedMarker, markerSize) == 0) {
            ++found;
            at = o;
        }
    }
    // Two markers would leave open which header counts, so the scan runs to the end of the range
    // and counts them.
    if (found != 1)
        return false;
    const uint8_t *h = image + at;
    // The format stands at byte 8, the header's own length at 10, the version at 12 to 14, the
    // number of models at 16 and their codes from 18. Three models need a length of at least 18 +
    // 6 = 24, and the header may not reach past kUnifiedMarkerEnd.
    const uint16_t format = LoadLe<uint16_t>(h + 8);
    const uint16_t headerLength = LoadLe<uint16_t>(h + 10);
    const uint16_t n = LoadLe<uint16_t>(h + 16);
    if (format < 2 || n < 1 || n > kUnifiedMaxModels || headerLength < kUnifiedHeaderFixed + 2u * n
        || at + headerLength > kUnifiedMarkerEnd)
        return false;
    // The name has to carry the header's version. Each part is a single byte there, so a name with
    // a part above 255 cannot match.
    if (h[12] != a || h[13] != b || h[14] != c)
        return false;
    if (!StackWordIn(image, kUnifiedStackSpan))
        return false;
    package.unified = true;
    package.models.clear();
    for (uint16_t i = 0; i < n; ++i)
        package.models.push_back(LoadLe<uint16_t>(h + kUnifiedHeaderFixed + 2 * i));
    return true;
}

// The root pre-tests: size, the version tag and the two vector words.
bool RootImageShaped(const std::vector<uint8_t> &image)
{
    const size_t size = image.size();
    if (size <= kUnifiedMarkerEnd || size < kUnifiedMinImage)
        return false;
    if (std::memcmp(image.data() + kUnifiedMarkerEnd, kVersionTag, sizeof kVersionTag - 1) != 0)
        return false;
    // The second word has to be odd and lie from 0x08004001 to 0x080DFFFF. The stack span used
    // here is the wider one; a unified image meets the tighter one later in UnifiedHeaderValid.
    const uint32_t reset = LoadLe<uint32_t>(image.data() + 4);
    return StackWordIn(image.data(), kRootStackSpan) && (reset & 1) && reset >= kResetFirst && reset <= kResetLast;
}

int ControlRequest(device_object *device)
{
    return device->bus->request10() == 0 ? 0 : DORVIK_BUS_DISCONNECTED;
}

// The skip follows the firmware the device reports: 1.0.4 gives kMcuHeader, while 1.0.5, 1.1.0 and
// 2.0.0 give kNodeSkipBeyond104. Without a version from FirstMcuVersion it is kMcuHeader.
size_t NodeSkip(const device_info &info)
{
    unsigned major = 0, minor = 0, patch = 0;
    if (!FirstMcuVersion(info, major, minor, patch))
        return kMcuHeader;
    const bool beyond104 = major > 1 || (major == 1 && (minor != 0 || patch >= 5));
    return beyond104 ? kNodeSkipBeyond104 : kMcuHeader;
}

} // namespace

bool ParseVersionedBinName(const std::string &name, const char *prefix, unsigned &a, unsigned &b, unsigned &c)
{
    const size_t prefixLength = std::strlen(prefix);
    // The length test keeps prefix and suffix from overlapping and leaves at least one character
    // for the version.
    if (name.size() <= prefixLength + 4 || name.compare(0, prefixLength, prefix) != 0
        || name.compare(name.size() - 4, 4, ".bin") != 0)
        return false;
    const char *at = name.data() + prefixLength;
    const char *end = name.data() + name.size() - 4;
    // The chain runs strictly left to right, each part moving at: "2.0.32" gives 2, 0 and 32,
    // while "2.0" and "2.0.32a" fail. On failure a, b and c may already be partly set.
    return ReadDecimal(at, end, a) && at != end && *at++ == '.' && ReadDecimal(at, end, b) && at != end
           && *at++ == '.' && ReadDecimal(at, end, c) && at == end;
}

bool CheckUnifiedPackage(const char *path, const uint8_t *image, size_t size, RootPackage &package)
{
    if (!path || !image || size < kUnifiedMinImage)
        return false;
    const std::string name = LowerBaseName(path);
    unsigned a = 0, b = 0, c = 0;
    // A name of the unified form is settled by its header and not tried against the per-model
    // prefixes.
    if (ParseVersionedBinName(name, kUnifiedPrefix, a, b, c))
        return UnifiedHeaderValid(image, name, package);
    for (const PerModelPrefix &p : kPerModel) {
        if (!ParseVersionedBinName(name, p.prefix, a, b, c))
            continue;
        if (!AtMost2032(a, b, c))
            return false;
        package.unified = false;
        package.models = {p.model};
        return true;
    }
    return false;
}

// Tries twice, three seconds apart, and reports a second failure as DORVIK_UPDATE_NOT_STARTED
// whatever its status was. The EIO target sends step 0 instead of kMcuStepStart and gets the
// longer time.
int McuPrepare(device_object *device, uint8_t target, uint8_t flag)
{
    const bool eio = target == kEioMcu;
    const command_record record = McuCommandRecord(target, eio ? 0 : kMcuStepStart, flag);
    if (McuTransact(device, record, eio ? kEioPrepareMs : kPrepareMs).status == 0)
        return 0;
    Waits().sleepFor(kPrepareRetry);
    return McuTransact(device, record, eio ? kEioPrepareMs : kPrepareMs).status == 0 ? 0
                                                                                      : DORVIK_UPDATE_NOT_STARTED;
}

int McuErase(device_object *device, uint8_t target, uint8_t flag)
{
    int status = 0;
    McuReply reply = McuTransact(device, McuCommandRecord(target, kMcuStepErase, flag), kEraseMs);
    if (reply.acked()) {
        status = reply.status == 0 ? 0 : DORVIK_BUS_DISCONNECTED;
    } else {
        bool acked = false;
        // The confirmation may come late, so further replies are read into the same buffer that
        // acked() examines, up to kMcuEraseReads times.
        for (int i = 0; i < kMcuEraseReads && !acked; ++i) {
            int32_t length = int32_t(kQueryReplySize);
            status = device->bus->read_reply(reply.bytes, &length);
            acked = reply.acked();
        }
        // An erase never confirmed leaves the flash as it was: the boot code is
        // started over and the update goes no further.
        if (!acked) {
            McuPrepare(device, target, flag);
            status = DORVIK_UPDATE_NOT_STARTED;
        }
    }
    device->bus->set_timeout(kAfterEraseTimeoutMs);
    return status;
}

int McuWritePacket(device_object *device, uint8_t target, const uint8_t *bytes, size_t length, uint8_t flag)
{
    if (length == 0 || length > kMcuPacketSize)
        return DORVIK_UPDATE_EIO_REFUSED;
    const command_record record = McuCommandRecord(target, kMcuStepData, flag, bytes, length);
    const int32_t status = McuTransact(device, record, kDataMs).status;
    // kUsbNotReady counts as delivered, so the packet loops go on after it; other nonzero statuses
    // end the update.
    return status == 0 || status == kUsbNotReady ? 0 : DORVIK_BUS_DISCONNECTED;
}

int McuFinish(device_object *device, uint8_t target, uint8_t flag)
{
    const McuReply reply = McuTransact(device, McuCommandRecord(target, kMcuStepFinish, flag), kFinishMs);
    // No acknowledgement and an acknowledged failure give different statuses, so the caller can
    // tell them apart.
    if (!reply.acked())
        return DORVIK_UPDATE_NOT_FINISHED;
    return reply.status == 0 ? 0 : DORVIK_BUS_DISCONNECTED;
}

int UpdateRootPackage(device_object *device, const char *path, const uint8_t *image, size_t size, std::FILE *out)
{
    RootPackage package;
    if (!CheckUnifiedPackage(path, image, size, package)) {
        std::fputs("Invalid root package name, layout, or unified-firmware marker.\n", out);
        return DORVIK_UPDATE_IMAGE_REFUSED;
    }
    device_info info{};
    const int query = DeviceQueryIdentity(device, &info);
    // Without an identity the model tests are skipped: a unified package goes on after any query
    // error, a per-model image only after DORVIK_BUS_DISCONNECTED.
    if (query == 0) {
        const uint16_t type = info.device_type;
        if (!HardwareModelListed(type))
            return kHardwareModelFailed;
        if (std::find(package.models.begin(), package.models.end(), type) == package.models.end()) {
            std::fprintf(out, "This package does not serve device model %u.\n", unsigned(type));
            return DORVIK_UPDATE_IMAGE_REFUSED;
        }
        // The model record is settled while the old firmware is still in flash, so a failure here
        // leaves that firmware in place.
        if (package.unified || RootMcuBeyondLegacy(info)) {
            uint16_t model = 0;
            if (const int status = EnsureHardwareModel(device, &model))
                return status;
        }
    } else if (!package.unified && query != DORVIK_BUS_DISCONNECTED) {
        return kHardwareModelFailed;
    }

    if (ControlRequest(device) != 0)
        return DORVIK_BUS_DISCONNECTED;
    if (const int status = McuPrepare(device, kRootMcu, 0))
        return status;
    Waits().sleepFor(std::chrono::milliseconds(500));
    if (ControlRequest(device) != 0)
        return DORVIK_BUS_DISCONNECTED;
    if (McuErase(device, kRootMcu, 0) != 0)
        return UpdateFailed(out, DORVIK_UPDATE_NOT_STARTED, "the root MCU did not report its flash erased");
    Waits().sleepFor(std::chrono::milliseconds(100));

    std::fputs("Updating root MCU firmware...\n", out);
    std::fprintf(out, "Root MCU: %3u%%", 0u);
    std::fflush(out);
    // Rounded up: two full packets and one spare byte make three packets, the last a single byte
    // long.
    const size_t count = (size + kMcuPacketSize - 1) / kMcuPacketSize;
    for (size_t j = 1; j <= count; ++j) {
        const size_t at = (j - 1) * kMcuPacketSize;
        if (const int status = McuWritePacket(device, kRootMcu, image + at, std::min(kMcuPacketSize, size - at), 0)) {
            std::fputs("\n", out);
            return UpdateFailed(out, status, "root MCU data packet %zu of %zu was not delivered", j, count);
        }
        // The four backspaces cover the four characters of the last percentage, so it is rewritten
        // in place every 256 packets and at the final one.
        if (j % kRootProgressEvery == 0 || j == count) {
            std::fprintf(out, "\b\b\b\b%3u%%", unsigned(100 * j / count));
            std::fflush(out);
        }
    }
    std::fputs("\n", out);
    // The root MCU that does not take the finish keeps no new firmware.
    if (const int status = McuFinish(device, kRootMcu, 0))
        return UpdateFailed(out, status, "the root MCU did not acknowledge the finish");
    Waits().sleepFor(kMcuAfterFinish);
    return 0;
}

int UpdateMcuFirmwareVersioned(device_object *device, uint8_t target, const char *path, int flag, std::FILE *out)
{
    const uint8_t flagByte = uint8_t(flag);
    size_t skip = target == kEioMcu ? kEioHeader : kMcuHeader;
    // The node skip depends on the firmware now running, so this target has to be queried before
    // its image is read.
    if (target == kNodeMcu) {
        device_info info{};
        if (const int status = DeviceQueryIdentity(device, &info))
            return status;
        skip = NodeSkip(info);
    }
    std::fputs("Ready to update MCU firmware, please wait...\n", out);
    std::vector<uint8_t> image;
    if (const int refused = ReadMcuImage(target, path, skip, DORVIK_UPDATE_IMAGE_REFUSED, image, out))
        return refused;

    // UpdateRootPackage sends its own prepare, so the root target must branch off before the
    // McuPrepare below.
    if (target == kRootMcu) {
        if (!RootImageShaped(image))
            return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED,
                                "the root image lacks its version tag or its vector words are out of range");
        return UpdateRootPackage(device, path, image.data(), image.size(), out);
    }
    if (const int status = McuPrepare(device, target, flagByte))
        return UpdateFailed(out, status, "the MCU did not answer the prepare");
    // No erase, packet or finish step from here is used for EIO; UpdateEioFirmware takes over once
    // the prepare is answered.
    if (target == kEioMcu)
        return UpdateEioFirmware(device, target, image.data(), image.size(), out);

    Waits().sleepFor(std::chrono::milliseconds(500));
    std::fputs("Erase flash, please wait...\n", out);
    if (McuErase(device, target, flagByte) != 0)
        return UpdateFailed(out, DORVIK_UPDATE_NOT_STARTED, "the MCU did not report its flash erased");
    std::fputs("Flash erase complete...\n", out);
    Waits().sleepFor(std::chrono::milliseconds(100));
    const size_t count = (image.size() + kMcuPacketSize - 1) / kMcuPacketSize;
    UpdateProgress progress(out, "Updating MCU Firmware...", count);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * kMcuPacketSize;
        // progress.end is an argument of UpdateFailed and so runs before it, which ends the
        // progress display ahead of the message.
        if (const int status = McuWritePacket(device, target, image.data() + at,
                                              std::min(kMcuPacketSize, image.size() - at), flagByte))
            return UpdateFailed(out, progress.end(status), "MCU data packet %zu of %zu was not delivered", k + 1,
                                count);
        Waits().sleepFor(std::chrono::milliseconds(1));
        progress.step();
    }
    progress.end(0);
    if (const int status = McuFinish(device, target, flagByte))
        return UpdateFailed(out, status, "the MCU did not acknowledge the finish");
    Waits().sleepFor(kMcuAfterFinish);
    return 0;
}

} // namespace dorvik
