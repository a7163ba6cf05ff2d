// In-process USB front end of the emulator: a USB kit whose devices are
// emulated instruments (or bare descriptors), mapping the control and bulk
// transfers of the library's USB bus onto the instrument core. Faults injected
// into the core hit the transfers too: Drop times a transfer out, Cut unplugs
// the open handle (its transfers then fail as a device's that has gone), FailStatus
// stalls it (the instrument's refusal), NotReady answers 0xF0, Short moves fewer
// bytes, ResetFails fails the stream pipe reset.
#pragma once

#include "instrumentcore.h"

#include <usbkit/usbkit.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace emulator {

// One device of a class list.
struct UsbAttachment
{
    uint16_t vendor = 0x04B4;
    uint16_t product = 0x00F0;
    InstrumentCore *core = nullptr; // null: a bare device that answers no request
    bool opens = true;              // false: in use elsewhere, it cannot be opened
    int endpoints = 3;              // control, bulk OUT, bulk IN
    bool bulkIn = true;
    // Descriptor data of a bare device; an instrument reports its core's.
    uint16_t release = 0x0100;
    std::u16string productText, serialText, manufacturerText;
};

struct UsbControlLog
{
    usbkit::ControlSetup setup;
    std::vector<uint8_t> data; // what went out (OUT) or came back (IN)
    uint32_t timeoutMs = 0;    // of the control endpoint at the time
};

class UsbFrontEnd final : public usbkit::Kit
{
public:
    UsbFrontEnd();
    ~UsbFrontEnd() override; // uninstalls itself when installed

    // Serves the process's USB bus until destroyed.
    void install();

    // Appends a device to a class list.
    void attach(const usbkit::Guid &interfaceClass, const UsbAttachment &attachment);
    // The instrument as the controller class's first device.
    void attach(InstrumentCore &core);
    // Unplugs the instrument: it leaves the lists and its open handles stop answering, as
    // a pulled cable does; attach it again to plug it back in.
    void detach(const InstrumentCore &core);

    std::vector<UsbControlLog> controlLog() const;
    void clearControlLog();
    // The bus controller's storage as written by bus firmware chunks (8 pages of 64 KiB).
    std::vector<uint8_t> busFirmwareStorage() const;
    int opens() const;

    std::unique_ptr<usbkit::Device> makeDevice(const usbkit::Guid &interfaceClass) override;

private:
    class Device;
    friend class Device;

    struct Shared
    {
        mutable std::mutex mutex;
        std::vector<std::pair<usbkit::Guid, std::shared_ptr<UsbAttachment>>> devices;
        std::vector<UsbControlLog> log;
        std::vector<uint8_t> storage;
        int opens = 0;
    };
    std::shared_ptr<Shared> shared_;
    bool installed_ = false;
};

} // namespace emulator
