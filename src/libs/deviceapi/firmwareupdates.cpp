// The shipped library's firmware updates of USB instrument 0; the updater's build of the
// library has exports of its own that take a connection (dorvik_updater.h).
#include "device.h"
#include "firmware.h"

#include <cstdio>

using namespace dorvik;

namespace {

// Each update opens USB instrument 0 on a device object of its own.
template <typename Sequence>
int OnFirstUsbInstrument(Sequence &&sequence)
{
    device_object device;
    if (CreateBus(&device, interface_settings{}, 0) != 0)
        return DORVIK_BUS_OPEN_FAILED;
    return sequence(&device);
}

} // namespace

extern "C" {

int device_update_fpga_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateFpgaFirmware(d, path, stdout); });
}

int device_update_eiomcu_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateMcuFirmware(d, kEioMcu, path, stdout); });
}

int device_update_rootmcu_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateMcuFirmware(d, kRootMcu, path, stdout); });
}

int device_update_nodemcu_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateMcuFirmware(d, kNodeMcu, path, stdout); });
}

} // extern "C"
