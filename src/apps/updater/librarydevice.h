// The updater's device: its own build of the device library.
#pragma once

#include "powersupply.h"
#include "updater.h"

namespace updater {

class LibraryDevice final : public UpdaterDevice
{
public:
    explicit LibraryDevice(Console console = {});
    int identify(UpdaterState &state) override;
    // DispatchFirmwareUpdate: the component's device-API update entry.
    int update(const std::string &component, const std::string &path, const UpdaterState &state) override;
    int setPowerSupply(UpdaterState &state) override;

private:
    PowerSupplyStep power_;
};

} // namespace updater
