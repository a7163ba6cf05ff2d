/*
 * Connects the updater's device interface to the device library. The methods take the connection
 * from UpdaterState on each call, so if setPowerSupply switches it to Ethernet, later identify and
 * update calls follow. Status codes from the library pass through unchanged, with 0 from opening
 * taken as success.
 */
#include "librarydevice.h"

namespace updater {

LibraryDevice::LibraryDevice(Console console)
    : power_(console)
{
}

// Opens the device just long enough to fill state.info, then closes it again; the handle is closed
// only if opening succeeded, and the close result is not part of the status.
int LibraryDevice::identify(UpdaterState &state)
{
    device_handle handle = nullptr;
    channel_handle channels[1] = {};
    uint16_t channelCount = 0;
    uint32_t apiVersion = 0;
    uint8_t kind = 0;
    const Connection &c = state.connection;
    const int status = device_open_merge(&handle, c.deviceNumber, c.given ? 1 : 0, &c.settings, channels,
                                         &channelCount, &state.info, &apiVersion, &kind);
    if (status == 0)
        device_close(&handle);
    return status;
}

// The component strings are the ones ComponentKeys in discovery.cpp knows. An unknown one returns
// -1 without calling the library.
int LibraryDevice::update(const std::string &component, const std::string &path, const UpdaterState &state)
{
    const char *file = path.c_str();
    const uint8_t number = state.connection.deviceNumber;
    const interface_settings *settings = &state.connection.settings;
    if (component == "fpga")
        return device_update_fpga_firmware(file, number, settings);
    if (component == "mcu_node")
        return device_update_nodemcu_firmware(file, number, settings, 1);
    if (component == "mcu_root")
        return device_update_rootmcu_firmware(file, number, settings);
    if (component == "bus")
        return device_update_bus_firmware(file, number, settings);
    if (component == "eio")
        return device_update_eiomcu_firmware(file, number, settings);
    return -1;
}

int LibraryDevice::setPowerSupply(UpdaterState &state)
{
    return power_.run(state);
}

} // namespace updater
