// Exports of the updater's build: the combined open with its query and
// launcher forms, the power-source command, the lock query and the firmware
// updates over a connection record.
#include "busimage.h"
#include "device.h"
#include "firmware.h"
#include "mcuupdate.h"
#include "updaterapi.h"
#include "waits.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace dorvik {
namespace {

constexpr uint8_t kKindEthAlias = 2; // named "eth", but no bus is made for it
// The least time-out for a root or node MCU update over Ethernet.
constexpr int32_t kMcuEthTimeoutMs = 25000;
constexpr int kBusProgressTicks = 1000;
constexpr auto kBusProgressTick = std::chrono::milliseconds(40);
constexpr uint32_t kUpdaterApiVersion = DORVIK_UPDATER_API_VERSION;

// Undoes a failed open: the device is deleted and the caller's handle set to null, so no dangling
// pointer is left behind. The handle must already hold the allocated device.
int FailUpdaterOpen(device_handle *handle, int status)
{
    delete *handle;
    *handle = nullptr;
    return status;
}

const char *InterfaceName(uint8_t kind)
{
    switch (kind) {
    case INTERFACE_USB: return "usb";
    case kKindEthAlias:
    case INTERFACE_ETH: return "eth";
    case INTERFACE_PCIE: return "pcie";
    default: return "unknown";
    }
}

// Works on a copy: the fields not set here keep the caller's values.
interface_settings DefaultEthernet(interface_settings settings)
{
    settings.kind = INTERFACE_ETH;
    settings.ipv6 = 0;
    const uint8_t address[4] = {192, 168, 1, 100};
    std::memcpy(settings.address, address, sizeof address);
    settings.port = 5000;
    settings.timeout_ms = 10000;
    return settings;
}

bool EthernetKind(uint8_t kind) { return kind == kKindEthAlias || kind == INTERFACE_ETH; }

// Runs one update on a device object of its own, connected as the caller says.
template <typename Update>
int OverConnection(const interface_settings *given, uint8_t number, bool mcu, Update update)
{
    if (!given)
        return DORVIK_PARAM_OUT_OF_RANGE;
    interface_settings settings = *given;
    if (EthernetKind(settings.kind)) {
        // An Ethernet device is reached by the address in its settings, so the number is cleared.
        number = 0;
        // Raises a short time-out and leaves a longer one alone: 10000 becomes 25000, 30000 stays.
        if (mcu && settings.timeout_ms < kMcuEthTimeoutMs)
            settings.timeout_ms = kMcuEthTimeoutMs;
    }
    // Lives only for this call, so the update must be finished with the device when it returns.
    device_object device;
    if (CreateBus(&device, settings, number) != 0)
        return DORVIK_BUS_OPEN_FAILED;
    return update(&device);
}

// Reads a bus image whole and judges it; 0, or the refusal's status after its
// message. An image beyond the controller's storage is refused unread.
int ReadBusImage(const char *path, std::vector<uint8_t> &image, std::FILE *out)
{
    // A null path is answered like a file that cannot be opened.
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return UpdateFailed(out, DORVIK_UPDATE_FILE_UNUSABLE, "the image file cannot be opened");
    // The extra byte exposes a file that is too big: it reads as kBusFirmwareStorage + 1 bytes,
    // where a buffer of the exact size would make it look like one that fits.
    image.assign(kBusFirmwareStorage + 1, 0);
    const size_t n = std::fread(image.data(), 1, image.size(), file);
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image file cannot be read");
    image.resize(n);
    const BusImageFault fault = JudgeBusFirmwareImage(image.data(), image.size());
    if (fault != BusImageFault::None)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "%s", BusImageFaultText(fault).c_str());
    return 0;
}

// "name-a.b.c" in a fixed text of at most 16 characters.
bool ReadVersionText(const char (&field)[DEVICE_INFO_TEXT_SIZE], const char *name, unsigned &a, unsigned &b,
                     unsigned &c)
{
    // The field may fill all its characters without a terminator; the longer zeroed copy gives
    // sscanf one.
    char text[DEVICE_INFO_TEXT_SIZE + 1] = {};
    std::memcpy(text, field, DEVICE_INFO_TEXT_SIZE);
    char read[8] = {};
    // The width of 7 leaves room for the terminator in read. "fpga-1.2.3" with the name "fpga"
    // gives 1, 2 and 3; a different name or a missing number gives false.
    return std::sscanf(text, "%7[^-]-%u.%u.%u", read, &a, &b, &c) == 4 && std::strcmp(read, name) == 0;
}

// One byte per number, the first one highest: 1.2.3 gives 0x010203. A text that does not match
// gives 0.
uint32_t PackedVersion(const char (&field)[DEVICE_INFO_TEXT_SIZE], const char *name)
{
    unsigned a = 0, b = 0, c = 0;
    return ReadVersionText(field, name, a, b, c) ? (uint32_t(a) << 16) | (uint32_t(b) << 8) | c : 0;
}

// Leaves out the first number: 1.2.3 gives 0x0203.
uint32_t MinorPatch(const char (&field)[DEVICE_INFO_TEXT_SIZE], const char *name)
{
    unsigned a = 0, b = 0, c = 0;
    return ReadVersionText(field, name, a, b, c) ? uint16_t((b << 8) | c) : 0;
}

} // namespace

// The bus controller takes its image in one call, which reports nothing on the
// way: the progress line is timed, 40 s to 100 %. The image is read and judged
// first, so that a refused one shows no progress at all.
int UpdateBusFirmwareTimed(device_object *device, const char *path, std::FILE *out)
{
    std::vector<uint8_t> image;
    if (const int refused = ReadBusImage(path, image, out))
        return refused;
    // The async policy forces a thread of its own; a deferred task would not start until get and
    // would not show as ready. The image is captured by reference and declared before the future,
    // so it outlives the write even on an early exit.
    std::future<int> task = std::async(std::launch::async, [device, &image] {
        return int(device->bus->write_bus_firmware(image.data(), int32_t(image.size())));
    });
    int status = 0;
    bool ended = false;
    for (int i = 1; i <= kBusProgressTicks; ++i) {
        Waits().sleepFor(kBusProgressTick);
        // A future gives its result once and may not be asked again, which is what ended guards.
        // After a write that succeeds early, the line still runs on to 100 %.
        if (!ended && task.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            status = task.get();
            ended = true;
            // A write that failed has nothing left to show progress for.
            if (status != 0)
                break;
        }
        // The carriage return redraws the same line, and without a newline it needs the flush to
        // show. Tick 250 prints 25%.
        std::fprintf(out, "\rUpdating BUS Firmware... %g%%  ", double(i) / kBusProgressTicks * 100);
        std::fflush(out);
    }
    std::fputs("\n", out);
    // A write that takes longer than the progress line is waited for here.
    if (!ended)
        status = task.get();
    return status;
}

launcher_device_info ToLauncher(const device_info &info)
{
    launcher_device_info out{};
    out.device_type = info.device_type;
    // The 64-bit id is split into halves, low word first.
    out.uid_low = uint32_t(info.uid);
    out.uid_high = uint32_t(info.uid >> 32);
    out.uid2 = info.uid2;
    out.hw_version = uint16_t(MinorPatch(info.hw_version, "hw"));
    out.mcu_version = PackedVersion(info.mcu_version, "mcu");
    out.fpga_version = PackedVersion(info.fpga_version, "fpga");
    out.bus_version = PackedVersion(info.bus_version, "bus");
    out.eio_version = MinorPatch(info.eio_version, "eio");
    char link[DEVICE_INFO_LINK_SIZE + 1] = {};
    std::memcpy(link, info.link, DEVICE_INFO_LINK_SIZE);
    unsigned speed = 0;
    int consumed = 0;
    // The skipped name is not counted, so one conversion is a match. "usb-400MB/s" gives speed 400
    // and consumed 11, the end of the text. If "MB/s" is missing, consumed stays 0 and points at
    // the name's first character, so the speed is left at 0.
    if (std::sscanf(link, "%*[^-]-%uMB/s%n", &speed, &consumed) == 1 && link[consumed] == '\0')
        out.link_speed = speed;
    return out;
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

// Opens a device, fills in its information, sets up the channels and presets it. With connected
// equal to 1 the settings are used as given; otherwise USB is tried first and the default Ethernet
// settings second. From the allocation on, a failure goes through FailUpdaterOpen, so the handle
// holds either an opened device or null.
int device_open_merge(device_handle *handle, uint8_t number, uint8_t connected, const interface_settings *settings,
                      channel_handle *channels, uint16_t *channelCount, device_info *info, uint32_t *apiVersion,
                      uint8_t *interfaceKind)
{
    if (!handle || !settings)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *handle = nullptr;
    if (channels)
        channels[0].device = handle;
    *handle = new device_object;
    device_object *device = *handle;

    interface_settings used = *settings;
    if (connected != 1) {
        used.kind = INTERFACE_USB;
        if (CreateBus(device, used, number) != 0) {
            // Starts from the caller's settings again, not from the copy already changed to USB.
            used = DefaultEthernet(*settings);
            if (CreateBus(device, used, number) != 0)
                return FailUpdaterOpen(handle, DORVIK_BUS_OPEN_FAILED);
        }
    } else if (CreateBus(device, used, number) != 0) {
        return FailUpdaterOpen(handle, DORVIK_BUS_OPEN_FAILED);
    }
    // Tells the caller which of the attempts succeeded.
    if (interfaceKind)
        *interfaceKind = used.kind;

    if (DeviceFillOpenInfo(device, info, InterfaceName(used.kind)) != 0)
        return FailUpdaterOpen(handle, DORVIK_BUS_DISCONNECTED);
    if (device->deviceType() != 0 && DeviceWriteUsbIdentity(device) != 0)
        return FailUpdaterOpen(handle, DORVIK_BUS_DISCONNECTED);
    DeviceInitChannels(device, handle, channels);
    if (channelCount)
        *channelCount = device->channelCount;
    // Runs after the channels are set up; its failure closes the device again, although the
    // outputs above have been filled.
    if (const int status = device_preset(handle))
        return FailUpdaterOpen(handle, status);
    if (apiVersion)
        *apiVersion = kUpdaterApiVersion;
    return 0;
}

// Opens the device in full, preset included, and on success leaves it open in the handle; only the
// channel handles are kept from the caller.
int device_open_query(device_handle *handle, uint8_t number, uint8_t connected, const interface_settings *settings,
                      device_info *info, uint32_t *apiVersion, uint8_t *interfaceKind)
{
    channel_handle channels[1] = {};
    uint16_t channelCount = 0;
    return device_open_merge(handle, number, connected, settings, channels, &channelCount, info, apiVersion,
                             interfaceKind);
}

int device_open_query_launcher(device_handle *handle, uint8_t number, uint8_t connected,
                               const interface_settings *settings, launcher_device_info *info, uint32_t *apiVersion,
                               uint8_t *interfaceKind)
{
    device_info opened{};
    const int status = device_open_query(handle, number, connected, settings, &opened, apiVersion, interfaceKind);
    // A failed open leaves the caller's info untouched.
    if (status == 0 && info)
        *info = ToLauncher(opened);
    return status;
}

int device_list_usb_launcher(launcher_device_info *items, int *count)
{
    if (!count)
        return DORVIK_PARAM_OUT_OF_RANGE;
    *count = 0;
    // device_list_usb fills up to what a bus reports; the launcher's list holds 8.
    device_info listed[kUsbListCapacity] = {};
    uint32_t n = 0;
    if (const int status = device_list_usb(listed, &n))
        return status;
    // A list too long for the launcher is refused whole, with the count left at 0, not cut short.
    if (n > DORVIK_LAUNCHER_LIST_CAPACITY || (n > 0 && !items))
        return DORVIK_PARAM_OUT_OF_RANGE;
    for (uint32_t i = 0; i < n; ++i)
        items[i] = ToLauncher(listed[i]);
    *count = int(n);
    return 0;
}

int device_powered_by_eth(eth_settings eth)
{
    interface_settings settings{};
    settings.kind = INTERFACE_ETH;
    settings.ipv6 = eth.ipv6;
    std::memcpy(settings.address, eth.address, 4);
    settings.port = eth.port;
    settings.timeout_ms = eth.timeout_ms;
    return DeviceIgnorePowerDelivery(settings, 0);
}

int device_powered_by_eth_launcher(const eth_settings *settings)
{
    // Null gives -1 here, not the DORVIK_PARAM_OUT_OF_RANGE used for null arguments elsewhere in
    // these exports.
    return settings ? device_powered_by_eth(*settings) : -1;
}

int cal_query_locked(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    uint8_t reply[kQueryReplySize];
    if (const int status = DeviceQuery(*handle, 135, reply))
        return status;
    // Reported in the order reference, system clock, AD/DA clock, LO; 0 is not locked.
    constexpr int kUnlocked[4] = {DORVIK_DL_REFERENCE_UNLOCKED, DORVIK_SYSTEM_CLOCK_UNLOCKED,
                                  DORVIK_ADDA_CLOCK_UNLOCKED, DORVIK_RF_LO_UNLOCKED};
    // Only the first unlocked item is reported: a reply starting 1, 0, 1, 0 gives the system clock
    // and does not mention the LO.
    for (int i = 0; i < 4; ++i)
        if (reply[i] == 0)
            return kUnlocked[i];
    return 0;
}

int device_update_fpga_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, false,
                          [path](device_object *d) { return UpdateFpgaFirmware(d, path, stdout); });
}

int device_update_eiomcu_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    // The false keeps the caller's Ethernet time-out, unlike the root and node updates, which have
    // it raised when short.
    return OverConnection(settings, number, false, [path](device_object *d) {
        return UpdateMcuFirmwareVersioned(d, kEioMcu, path, 0, stdout);
    });
}

int device_update_rootmcu_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, true, [path](device_object *d) {
        return UpdateMcuFirmwareVersioned(d, kRootMcu, path, 0, stdout);
    });
}

int device_update_nodemcu_firmware(const char *path, uint8_t number, const interface_settings *settings, int flag)
{
    return OverConnection(settings, number, true, [path, flag](device_object *d) {
        // Only the node update passes a flag from the caller; the other two MCU updates pass 0.
        return UpdateMcuFirmwareVersioned(d, kNodeMcu, path, flag, stdout);
    });
}

int device_update_bus_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, false,
                          [path](device_object *d) { return UpdateBusFirmwareTimed(d, path, stdout); });
}

} // extern "C"
