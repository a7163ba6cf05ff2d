// The updater's device: its own build of the device library.
#pragma once

#include "updater.h"

namespace updater {

class LibraryDevice final : public UpdaterDevice
{
public:
    int identify(UpdaterState &state) override;
    // DispatchFirmwareUpdate: the component's device-API update entry.
    int update(const std::string &component, const std::string &path, const UpdaterState &state) override;
    // Still to come: the Ethernet kernel-information step. Succeeds without a word until then.
    int setPowerSupply(UpdaterState &state) override;
};

} // namespace updater
