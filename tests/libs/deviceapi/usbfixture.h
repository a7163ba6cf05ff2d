// The emulator served through the in-process USB front end, installed as the
// process's USB kit for the fixture's lifetime.
#pragma once

#include "emulatorfixture.h"

#include <deviceapi/device.h>

#include <instrumentcore.h>
#include <usbfrontend.h>

#include <QString>

#include <algorithm>
#include <vector>

struct UsbFixture
{
    UsbFixture()
    {
        usb.attach(core);
        usb.install();
    }

    // Creates and opens the device's USB bus.
    int connect(uint8_t index = 0) { return dorvik::CreateBus(&device, interface_settings{}, index); }

    // Control transfers with this request code, in order.
    std::vector<emulator::UsbControlLog> requests(uint8_t request) const
    {
        std::vector<emulator::UsbControlLog> out;
        for (const auto &entry : usb.controlLog())
            if (entry.setup.request == request)
                out.push_back(entry);
        return out;
    }

    emulator::InstrumentCore core;
    emulator::UsbFrontEnd usb;
    device_object device;
};

inline emulator::UsbAttachment BareDevice(const QString &serial, uint16_t vendor = 0x04B4, uint16_t product = 0x00F0)
{
    emulator::UsbAttachment a;
    a.vendor = vendor;
    a.product = product;
    a.serialText = serial.toStdU16String();
    return a;
}

// An instrument opened over USB through the front end, in virtual time.
struct UsbOpenDevice
{
    explicit UsbOpenDevice(const QByteArray &limits = kModelLimits) : calFiles(132, limits) {}
    ~UsbOpenDevice()
    {
        if (handle)
            device_close(&handle);
    }
    int open() { return device_open_usb(0, 1, &handle, channels, &info); }
    int identityWrites() const
    {
        const auto log = usb.core.log();
        return int(std::count_if(log.begin(), log.end(),
                                 [](const auto &e) { return e.opcode == emulator::kOpWriteIdentity; }));
    }

    VirtualClock clock;
    CalFileFixture calFiles;
    UsbFixture usb;
    device_handle handle = nullptr;
    channel_handle channels[1] = {};
    device_info info{};
};
