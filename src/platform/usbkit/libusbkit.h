// The kit on libusb-1.0. A class lists the attached devices whose vendor and
// product ids it names, in bus order: the controller class names 04b4:00f0;
// the instrument class names the ids of the setting DORVIK_USB_IDS
// ("vvvv:pppp,..." in hexadecimal), none by default.
#pragma once

#include "usbkit.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libusb_context;

namespace usbkit {

struct UsbId
{
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId &other) const { return vendor == other.vendor && product == other.product; }
};

// "vvvv:pppp" pairs separated by commas or spaces; malformed pairs are skipped.
USBKIT_EXPORT std::vector<UsbId> ParseUsbIds(const std::string &text);

class USBKIT_EXPORT LibusbKit final : public Kit
{
public:
    static LibusbKit &instance();

    std::unique_ptr<Device> makeDevice(const Guid &interfaceClass) override;

private:
    LibusbKit();
    ~LibusbKit() override;

    std::shared_ptr<libusb_context> context();

    std::mutex mutex_;
    std::weak_ptr<libusb_context> context_;
    bool initFailed_ = false;
    std::vector<UsbId> instrumentIds_;
};

} // namespace usbkit
