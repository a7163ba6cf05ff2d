/*
 * Supplies the fallback behaviour of the bus interface and the factory that gives a device object
 * its USB, Ethernet or PCIe bus and opens it.
 */
#include "abus.h"

#include "bus_eth.h"
#include "command_record.h"
#include "device.h"

namespace dorvik {

abus::~abus() = default;

int32_t abus::run_command(const uint8_t *, int32_t, uint8_t *, int32_t *)
{
    return 0;
}

int32_t abus::write_command_aside(const uint8_t *, int32_t)
{
    return DORVIK_BUS_DISCONNECTED;
}

int32_t abus::write_stream_pieces(const BytePiece *pieces, size_t count, int32_t *length)
{
    // The buffer is a member reused between calls, so two threads must not run this on one bus.
    gathered_.clear();
    for (size_t i = 0; i < count; ++i) {
        const auto *bytes = static_cast<const uint8_t *>(pieces[i].data);
        gathered_.insert(gathered_.end(), bytes, bytes + pieces[i].size);
    }
    *length = int32_t(gathered_.size());
    return write_stream(gathered_.data(), length);
}

int CreateBus(device_object *device, const interface_settings &settings, uint8_t index)
{
    device->iface = settings;
    std::unique_ptr<abus> bus;
    switch (settings.kind) {
    case INTERFACE_USB:
        bus = MakeUsbBus(index);
        // Returns before device->bus is replaced, though iface already holds the new settings.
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
    // A record's answer read late is the instrument's word on it all the same.
    bus->lateWriteAnswer = [device](std::optional<int32_t> status) {
        // Captures the raw device pointer, so the device must outlive its bus.
        device->account.answeredLate(status ? std::optional<int>(BusAnswer(*status)) : std::nullopt);
    };
    // Stored before opening, so a failed open still leaves the device owning this bus.
    device->bus = std::move(bus);
    return device->bus->open();
}

} // namespace dorvik
