// The USB bus: commands, replies and queries as control transfers on the
// control endpoint, waveform and stream data as bulk transfers, through the
// process's USB kit.
#pragma once

#include "abus.h"

#include <usbkit/usbkit.h>

#include <memory>

namespace dorvik {

class DORVIK_INTERNAL bus_usb final : public abus
{
public:
    using abus::abus;

    int32_t list_devices(device_info *items, uint32_t capacity, uint32_t *count) override;
    int32_t open() override;
    int32_t close() override;
    int32_t set_timeout(int32_t ms) override;
    int32_t write_command(const uint8_t *bytes, int32_t *length) override;
    int32_t transact(const uint8_t *request, int32_t *requestLength, uint8_t *reply, int32_t *replyLength,
                     uint32_t timeoutMs) override;
    int32_t read_reply(uint8_t *buffer, int32_t *length) override;
    int32_t write_stream(const uint8_t *bytes, int32_t *length) override;
    int32_t read_stream(uint8_t *buffer, int32_t *length) override;
    int32_t request10() override;
    int32_t reset_stream() override;
    int32_t write_identity(const uint8_t *record, uint8_t length) override;
    int32_t request13() override { return 0; }
    int32_t request14() override { return 0; }
    int32_t write_bus_firmware(const uint8_t *image, int32_t length) override;
    int32_t read_bytes(uint8_t *, int32_t) override { return 0; }
    int32_t request17() override { return 0; }
    int32_t query_bus_info() override;

    static constexpr int32_t kFirmwareChunk = 2048;

private:
    usbkit::Transfer control(usbkit::RequestType type, usbkit::Direction direction, uint8_t request,
                             uint16_t value, uint16_t index, uint8_t *data, int32_t length);
    int32_t vendorOut(uint8_t request, uint16_t value = 0, uint16_t index = 0);

    std::shared_ptr<usbkit::Device> device_;
};

// Fills the identifiers of a listing record from a USB serial-number string:
// type id, 32-bit and 64-bit parts; all three stay 0 when it is malformed.
DORVIK_INTERNAL void ParseUsbSerial(const std::u16string &serial, device_info &record);

} // namespace dorvik
