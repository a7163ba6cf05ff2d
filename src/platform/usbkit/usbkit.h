// The USB operations the device library's USB bus needs: devices of an
// interface class, opened by position, with their descriptors and strings,
// control transfers, bulk transfers with a completion status, pipe reset and
// per-endpoint time-outs. One kit serves the whole process: the libusb one for
// real instruments, or one a test installs.
#pragma once

#include "usbkit_global.h"

#include <cstdint>
#include <memory>
#include <string>

namespace usbkit {

// A device-interface class, as the host's USB driver publishes it.
struct Guid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    constexpr bool operator==(const Guid &other) const
    {
        for (int i = 0; i < 8; ++i)
            if (data4[i] != other.data4[i])
                return false;
        return data1 == other.data1 && data2 == other.data2 && data3 == other.data3;
    }
    constexpr bool operator!=(const Guid &other) const { return !(*this == other); }
};

// The two classes the instrument's USB drivers publish: the instrument's own
// driver, and the controller vendor's generic driver.
constexpr Guid kInstrumentClass{0x19CE3163, 0x5757, 0x498E, {0x84, 0x12, 0x8B, 0x38, 0xE6, 0x9E, 0x7A, 0x35}};
constexpr Guid kControllerClass{0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

enum class RequestType : uint8_t { Standard = 0, Class = 1, Vendor = 2 };
enum class Direction : uint8_t { Out = 0, In = 1 };
enum class Endpoint : uint8_t { Control, BulkOut, BulkIn };

struct ControlSetup
{
    RequestType type = RequestType::Vendor;
    Direction direction = Direction::Out;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// Completion status of a bulk transfer cancelled because its time-out expired.
constexpr uint32_t kStatusTimedOut = 0xC0000120;
// Status word of a transfer the device stalled: it is there and refused the request.
constexpr uint32_t kStatusStalled = 0xC0000004;
// Status word of a transfer that failed otherwise: the device has gone, or the host failed.
constexpr uint32_t kStatusFailed = 0xC0000001;

struct Transfer
{
    bool ok = false;
    int32_t bytes = 0;   // moved
    uint32_t status = 0; // USB status word (control) or completion status (bulk); 0 when ok
};

struct DeviceDescriptor
{
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0; // 0 while no device is open
};

// The devices of one interface class; at most one of them open at a time.
class USBKIT_EXPORT Device
{
public:
    virtual ~Device();

    virtual int deviceCount() = 0;
    // Opens the device at a position of the class list, closing any other.
    virtual bool open(int position) = 0;
    virtual void close() = 0;

    // Of the open device; neutral values when none is open.
    virtual bool handleValid() const = 0;
    virtual int endpointCount() const = 0; // the control endpoint included
    virtual bool hasBulkIn() const = 0;
    virtual DeviceDescriptor descriptor() const = 0;
    virtual std::u16string product() const = 0;
    virtual std::u16string manufacturer() const = 0;
    virtual std::u16string serialNumber() const = 0;

    virtual void setTimeout(Endpoint endpoint, uint32_t ms) = 0;
    // data holds length bytes to send (Out) or room for them (In).
    virtual Transfer control(const ControlSetup &setup, uint8_t *data, int32_t length) = 0;
    virtual Transfer bulkOut(const uint8_t *data, int32_t length) = 0;
    virtual Transfer bulkIn(uint8_t *data, int32_t length) = 0;
    virtual bool resetBulkOut() = 0;
};

class USBKIT_EXPORT Kit
{
public:
    virtual ~Kit();
    // A device object for the class; no device is opened yet.
    virtual std::unique_ptr<Device> makeDevice(const Guid &interfaceClass) = 0;
};

// The kit in use: the installed one, else the libusb kit.
USBKIT_EXPORT Kit &CurrentKit();
// Installs a kit for the process; null restores the libusb kit.
USBKIT_EXPORT void InstallKit(Kit *kit);

} // namespace usbkit
