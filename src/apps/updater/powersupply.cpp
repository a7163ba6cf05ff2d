/*
 * Tries the bus the instrument is reached over and, on Ethernet, learns its power source and model
 * from the kernel information. With a given connection, run tries only that interface. Otherwise
 * it tries USB first and falls back to Ethernet, recording the switch in the state so that later
 * steps use it.
 */
#include "powersupply.h"

#include <deviceapi/bus_eth.h>
#include <deviceapi/device.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace updater {
namespace {

// These three numbers appear only in console messages; no decision depends on them.
constexpr int kExternalFailedAt = 416;
constexpr int kInternalFailedAt = 426;
constexpr int kPoweredByEthFailedAt = 1179;
constexpr char kPowerSourceKey[] = "OMX_PowerSourceType";
constexpr char kModelKey[] = "Model";
constexpr int kPoweredByEthernet = 1;

std::string StepFailed(const char *step, int status, int at)
{
    return std::string("Set_powersupply_") + step + " failed, status: " + std::to_string(status)
           + "', at: " + std::to_string(at);
}

} // namespace

int KernelInfoInt(const KernelInfoMap &map, const std::string &key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->second.empty())
        return 0;
    const char *text = found->second.c_str();
    char *end = nullptr;
    // strtol reports overflow only through errno, so it must be cleared first. The INT limits
    // still matter where long is wider than int. Text after the digits, as in 12x, also gives 0,
    // so a caller cannot tell a bad value from a real 0.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return int(value);
}

PowerSupplyStep::PowerSupplyStep(Console console)
    : console_(console)
{
}

int PowerSupplyStep::applyIgnorePd(uint8_t deviceNumber)
{
    // Destroys the previous bus before the new one is made; assignment alone would let both exist
    // for a moment.
    usbBus_.reset();
    usbBus_ = dorvik::MakeUsbBus(deviceNumber);
    if (const int status = usbBus_->open())
        return status;
    return usbBus_->close();
}

int PowerSupplyStep::applyEth(interface_settings settings, UpdaterState &state)
{
    // settings is a copy, so this does not alter the state's connection; run records the switch
    // itself.
    settings.kind = INTERFACE_ETH;
    ethBus_.reset();
    ethBus_ = std::make_unique<dorvik::bus_eth>(settings, state.connection.deviceNumber, 0);
    if (const int status = ethBus_->open())
        return status;
    std::vector<uint8_t> reply(dorvik::kKernelInfoCapacity);
    // Passes the buffer's capacity in and takes the reply's length out.
    int32_t length = int32_t(reply.size());
    const int kernel = ethBus_->run_command(reinterpret_cast<const uint8_t *>(dorvik::kKernelInfoCommand),
                                            int32_t(std::strlen(dorvik::kKernelInfoCommand)), reply.data(), &length);
    // Whatever length the link reports, the text ends with the buffer.
    const size_t received = std::min(size_t(std::max(length, 0)), reply.size());
    int status = ethBus_->close();
    // A failed kernel command is not an error of this step: the status of close is returned and
    // the model code stays as it was.
    if (kernel != 0)
        return status;

    kernelInfo_ = dorvik::ParseKernelInfo(reinterpret_cast<const char *>(reply.data()), received);
    const int powerSource = KernelInfoInt(kernelInfo_, kPowerSourceKey);
    // A missing or unreadable Model entry gives 0, the code for an unknown model.
    state.modelCode = uint16_t(KernelInfoInt(kernelInfo_, kModelKey));
    state.modelFrom = "the kernel information";
    if (powerSource == kPoweredByEthernet) {
        eth_settings eth{};
        std::memcpy(eth.address, settings.address, 4);
        eth.port = settings.port;
        eth.timeout_ms = settings.timeout_ms;
        status = device_powered_by_eth(eth);
        if (status != 0)
            console_.line(std::to_string(kPoweredByEthFailedAt) + "device_powered_by_eth failed. Status = "
                          + std::to_string(status));
    }
    return status;
}

int PowerSupplyStep::run(UpdaterState &state)
{
    Connection &c = state.connection;
    // A given connection gets no fallback, and a kind other than USB or Ethernet counts as
    // success.
    if (c.given) {
        int status = 0;
        if (c.settings.kind == INTERFACE_USB)
            status = applyIgnorePd(c.deviceNumber);
        else if (c.settings.kind == INTERFACE_ETH)
            status = applyEth(c.settings, state);
        if (status != 0) {
            console_.line(StepFailed("external", status, kExternalFailedAt));
            console_.line();
        }
        return status;
    }
    // A USB failure is not reported here, since Ethernet may still work; if that fails too, its
    // status is the one returned.
    if (applyIgnorePd(c.deviceNumber) == 0)
        return 0;
    const int status = applyEth(c.settings, state);
    if (status == 0) {
        // Switched only after success, so a failed attempt leaves the kind unchanged.
        c.settings.kind = INTERFACE_ETH;
        return 0;
    }
    console_.line(StepFailed("internal", status, kInternalFailedAt));
    console_.line();
    return status;
}

} // namespace updater
