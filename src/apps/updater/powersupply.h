// The power-source step: over Ethernet the instrument's host reports its
// power source and model, and an instrument fed over its network port is told
// to ignore power detection; over USB the bus only has to open.
#pragma once

#include "updater.h"

#include <deviceapi/abus.h>

#include <map>
#include <memory>
#include <string>

namespace updater {

using KernelInfoMap = std::map<std::string, std::string>;

// The value of key as a signed 32-bit decimal that makes up the whole value
// (leading blanks and a sign allowed); 0 otherwise.
int KernelInfoInt(const KernelInfoMap &map, const std::string &key);

class PowerSupplyStep
{
public:
    explicit PowerSupplyStep(Console console);

    // SetPowerSupply: may switch the connection to Ethernet and set the model code.
    int run(UpdaterState &state);
    // The USB bus of the device number opens and closes: its status.
    int applyIgnorePd(uint8_t deviceNumber);
    int applyEth(interface_settings settings, UpdaterState &state);

    const KernelInfoMap &kernelInfo() const { return kernelInfo_; }

private:
    Console console_;
    KernelInfoMap kernelInfo_;
    // Each step keeps the bus it made until it runs again.
    std::unique_ptr<dorvik::abus> usbBus_;
    std::unique_ptr<dorvik::abus> ethBus_;
};

} // namespace updater
