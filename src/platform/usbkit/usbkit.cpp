/*
 * One atomic pointer, never deleted here, selects the kit; while it is null, lookups fall back to
 * the libusb singleton.
 */
#include "usbkit.h"

#include "libusbkit.h"

#include <atomic>

namespace usbkit {
namespace {
std::atomic<Kit *> installed{nullptr};
}

Device::~Device() = default;
Kit::~Kit() = default;

Kit &CurrentKit()
{
    if (Kit *kit = installed.load())
        return *kit;
    return LibusbKit::instance();
}

void InstallKit(Kit *kit)
{
    installed.store(kit);
}

} // namespace usbkit
