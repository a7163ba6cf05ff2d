// Exports of the updater's build: the combined open and the firmware updates
// over a connection record.
#include "device.h"
#include "firmware.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace dorvik {
namespace {

constexpr uint8_t kKindEthAlias = 2; // named "eth", but no bus is made for it
constexpr int32_t kMcuEthTimeoutMs = 25000;

int FailOpen(device_handle *handle, int status)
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
        number = 0;
        if (mcu && settings.timeout_ms < kMcuEthTimeoutMs)
            settings.timeout_ms = kMcuEthTimeoutMs;
    }
    device_object device;
    if (CreateBus(&device, settings, number) != 0)
        return DORVIK_BUS_OPEN_FAILED;
    return update(&device);
}

// The bus controller takes its image whole; a file that cannot be read is never written.
int UpdateBusFirmware(device_object *device, const char *path)
{
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return DORVIK_UPDATE_FILE_UNUSABLE;
    std::vector<uint8_t> image;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        image.insert(image.end(), chunk, chunk + n);
    const bool readWhole = !std::ferror(file);
    std::fclose(file);
    if (!readWhole || image.empty() || image.size() > size_t(INT32_MAX))
        return DORVIK_UPDATE_FILE_UNUSABLE;
    std::fputs("Updating BUS Firmware...\n", stdout);
    return device->bus->write_bus_firmware(image.data(), int32_t(image.size()));
}

} // namespace
} // namespace dorvik

using namespace dorvik;

extern "C" {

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
            used = DefaultEthernet(*settings);
            if (CreateBus(device, used, number) != 0)
                return FailOpen(handle, DORVIK_BUS_OPEN_FAILED);
        }
    } else if (CreateBus(device, used, number) != 0) {
        return FailOpen(handle, DORVIK_BUS_OPEN_FAILED);
    }
    if (interfaceKind)
        *interfaceKind = used.kind;

    if (DeviceFillOpenInfo(device, info, InterfaceName(used.kind)) != 0)
        return FailOpen(handle, DORVIK_BUS_DISCONNECTED);
    if (device->deviceType() != 0 && DeviceWriteUsbIdentity(device) != 0)
        return FailOpen(handle, DORVIK_BUS_DISCONNECTED);
    DeviceInitChannels(device, handle, channels);
    if (channelCount)
        *channelCount = device->channelCount;
    if (const int status = device_preset(handle))
        return FailOpen(handle, status);
    if (apiVersion)
        *apiVersion = DORVIK_UPDATER_API_VERSION;
    return 0;
}

// The MCU entries run the library's MCU sequence and the bus entry writes the
// image in one piece; the updater's own MCU procedure replaces both.
int device_update_fpga_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, false,
                          [path](device_object *d) { return UpdateFpgaFirmware(d, path, stdout); });
}

int device_update_eiomcu_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, false,
                          [path](device_object *d) { return UpdateMcuFirmware(d, kEioMcu, path, stdout); });
}

int device_update_rootmcu_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, true,
                          [path](device_object *d) { return UpdateMcuFirmware(d, kRootMcu, path, stdout); });
}

int device_update_nodemcu_firmware(const char *path, uint8_t number, const interface_settings *settings, int)
{
    return OverConnection(settings, number, true,
                          [path](device_object *d) { return UpdateMcuFirmware(d, kNodeMcu, path, stdout); });
}

int device_update_bus_firmware(const char *path, uint8_t number, const interface_settings *settings)
{
    return OverConnection(settings, number, false,
                          [path](device_object *d) { return UpdateBusFirmware(d, path); });
}

} // extern "C"
