#include "abus.h"

#include "bus_eth.h"
#include "device.h"

namespace dorvik {

abus::~abus() = default;

int32_t abus::run_command(const uint8_t *, int32_t, uint8_t *, int32_t *)
{
    return 0;
}

int CreateBus(device_object *device, const interface_settings &settings, uint8_t index)
{
    device->iface = settings;
    std::unique_ptr<abus> bus;
    switch (settings.kind) {
    case INTERFACE_USB:
        bus = MakeUsbBus(index);
        if (!bus)
            return kUsbOpenFailed;
        break;
    case INTERFACE_ETH:
        bus = std::make_unique<bus_eth>(settings, index, 0);
        break;
    case INTERFACE_PCIE:
        bus = std::make_unique<bus_pcie>(index);
        break;
    default:
        return kBusUnknownKind;
    }
    device->bus = std::move(bus);
    return device->bus->open();
}

} // namespace dorvik
