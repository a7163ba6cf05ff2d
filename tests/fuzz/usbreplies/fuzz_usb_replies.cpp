// What a USB instrument answers is outside input: its descriptors and strings,
// the replies to queries and table reads, the bus information and the identity
// records built from them. The input plays the instrument through the process's
// USB kit, answer after answer, while the library lists it, opens it (the
// identity, the calibration state and the level tables), queries its readings
// and closes it; waits run in virtual time and the calibration files are absent.
#include "../common/devicefuzzing.h"

#include <deviceapi/device.h>
#include <deviceapi/modulepath.h>

#include <usbkit/usbkit.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The instrument's answers in the order they are asked for; once they run out
// every transfer fails, as with an instrument that went away.
FuzzSupport::ByteStream script;

std::u16string text()
{
    std::u16string result(script.byte() % 40, u'\0');
    for (char16_t &c : result)
        c = char16_t(script.u16());
    return result;
}


class ScriptedDevice final : public usbkit::Device
{
public:
    int deviceCount() override { return script.byte() % 4; }
    bool open(int) override { return !script.empty() && script.byte() % 8 != 0; }
    void close() override {}
    bool handleValid() const override { return script.byte() % 8 != 0; }
    int endpointCount() const override { return script.byte() % 4; }
    bool hasBulkIn() const override { return script.byte() % 8 != 0; }
    usbkit::DeviceDescriptor descriptor() const override
    {
        const uint8_t kind = script.byte();
        usbkit::DeviceDescriptor d;
        // Mostly the controller the library takes part of, sometimes another product.
        d.idVendor = kind & 1 ? script.u16() : 0x04B4;
        d.idProduct = kind & 2 ? script.u16() : 0x00F0;
        d.bcdDevice = script.u16();
        return d;
    }
    std::u16string product() const override { return text(); }
    std::u16string manufacturer() const override { return text(); }
    std::u16string serialNumber() const override { return text(); }
    void setTimeout(usbkit::Endpoint, uint32_t) override {}

    // A flags byte: bit 0 fails the transfer, bit 1 sets a USB status, bit 2
    // moves the whole length, else the next byte says how much.
    usbkit::Transfer control(const usbkit::ControlSetup &setup, uint8_t *data, int32_t length) override
    {
        return transfer(setup.direction == usbkit::Direction::In ? data : nullptr, length);
    }
    usbkit::Transfer bulkOut(const uint8_t *, int32_t length) override { return transfer(nullptr, length); }
    usbkit::Transfer bulkIn(uint8_t *data, int32_t length) override { return transfer(data, length); }
    bool resetBulkOut() override { return script.byte() % 8 != 0; }

private:
    static usbkit::Transfer transfer(uint8_t *in, int32_t length)
    {
        if (script.empty())
            return {};
        const uint8_t flags = script.byte();
        usbkit::Transfer t;
        t.ok = !(flags & 1);
        t.status = flags & 2 ? usbkit::kStatusFailed : 0;
        const int32_t room = std::max(length, 0);
        t.bytes = flags & 4 ? room : std::min<int32_t>(script.byte(), room);
        if (in)
            script.fill(in, size_t(t.bytes));
        return t;
    }
};

class ScriptedKit final : public usbkit::Kit
{
public:
    std::unique_ptr<usbkit::Device> makeDevice(const usbkit::Guid &) override
    {
        return std::make_unique<ScriptedDevice>();
    }
};

void install()
{
    static ScriptedKit kit;
    static FuzzSupport::VirtualClock clock;
    static const std::filesystem::path &folder = FuzzSupport::runFolder("fuzz_usb_replies");
    std::filesystem::create_directories(folder / "CalFile");
    usbkit::InstallKit(&kit);
    dorvik::SetWaitClockForTesting(&clock);
    dorvik::SetLibraryFolderForTesting(folder);
}

bool terminated(const char *text, size_t size)
{
    return std::memchr(text, '\0', size) != nullptr;
}

void queryReadings(device_handle *handle, channel_handle *channel)
{
    float degrees = 0;
    device_query_temperature(handle, 0, &degrees);
    gnss_data gnss{};
    device_query_gnss_data(handle, &gnss);
    uint8_t source = 0, third = 0, locked = 0;
    double frequency = 0, ppm = 0;
    device_query_clock(handle, &source, &frequency, &third, &locked);
    device_query_clock_monitor(handle, &ppm);
    for (uint8_t selector = 0; selector < 4; ++selector) {
        float voltage = 0, current = 0;
        device_query_power_supply(handle, selector, &voltage, &current);
    }
    uint8_t state = 0;
    device_query_power_state(handle, &state);
    tx_capabilities capabilities{};
    channel_tx_query_capabilities(channel, &capabilities);
    // Level checks read the tables the open parsed.
    const double frequencies[] = {-1e300, 0, 1e9, 6e9, 1e300};
    const float levels[] = {-200, -50, 0, 10, 40};
    dorvik::CheckOutputPowerLimit(handle, frequencies, levels, 5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    install();
    script.reset(data, size);

    device_info items[dorvik::kUsbListCapacity];
    uint32_t count = 0;
    device_list_usb(items, &count);
    check(count <= dorvik::kUsbListCapacity);

    device_handle handle = nullptr;
    channel_handle channels[1] = {};
    device_info info{};
    const int opened = dorvik::DeviceOpenUsb(0, &handle, channels, &info, dorvik::OpenKeep::CalibrationMissing);
    check((handle != nullptr) == (opened == 0 || opened == DORVIK_TX_RF_CAL_MISSING
                                  || opened == DORVIK_TX_BB_CAL_MISSING));
    if (handle) {
        // The texts the library writes into the record end inside their fields.
        check(terminated(info.model, sizeof info.model) && terminated(info.link, sizeof info.link)
              && terminated(info.bus_version, sizeof info.bus_version));
        queryReadings(&handle, &channels[0]);
        device_close(&handle);
    }
    return 0;
}
